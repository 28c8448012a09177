#pragma once

// A local HTTP(S) server on 127.0.0.1 for tests: the fake voice proxy. Routes answer plain requests or
// take over WebSocket upgrades; every request is recorded with its headers in the order they came.
// Handlers run on the connection's own thread and may block. Nothing here leaves the loopback address.
//
//   TestServer server;
//   server.route("GET", "/config", [](const TestRequest&) { return TestResponse::json(R"({"ok":true})"); });
//   server.websocket("/asr/stream", [](TestWebSocket& socket, const TestRequest&) {
//     while (auto message = socket.read()) socket.send_text("{\"partial\":\"\"}");
//   });
//   ... client.send(HttpRequest::get(server.base_url() + "/config")) ...

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/test_certificates.hpp"

namespace talvoro::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct TestRequest {
  std::string method;  // "GET", "POST", …
  std::string target;  // path and query as sent
  HeaderList headers;  // in the order sent, names as sent
  std::string body;

  std::string path() const;  // the target without its query
  // The first header with this name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
  // Every header name, lowercase, in order.
  std::vector<std::string> header_names() const;
};

struct TestResponse {
  unsigned status = 200;
  HeaderList headers;
  std::string body;
  bool stall = false;  // never answer: hold the connection until the server stops
  bool close = false;  // close the connection after this answer

  static TestResponse json(std::string body, unsigned status = 200);
  static TestResponse text(std::string body, unsigned status = 200);
  static TestResponse redirect(std::string location, unsigned status = 302);
  static TestResponse stalled();
};

struct WebSocketMessage {
  bool binary = false;
  std::string payload;
};

// The server side of one WebSocket connection; blocking calls.
class TestWebSocket {
 public:
  virtual ~TestWebSocket() = default;
  // The next message; none once the connection is closed (by either side) or broken.
  virtual std::optional<WebSocketMessage> read() = 0;
  virtual bool send_text(std::string_view text) = 0;
  virtual bool send_binary(std::string_view bytes) = 0;
  virtual void close(std::uint16_t code = 1000, std::string_view reason = {}) = 0;
  // The code of the client's close frame, once `read` ended because of it.
  virtual std::optional<std::uint16_t> peer_close_code() const = 0;
};

using HttpHandler = std::function<TestResponse(const TestRequest&)>;
using WebSocketHandler = std::function<void(TestWebSocket&, const TestRequest& upgrade)>;

class TestServer {
 public:
  TestServer();                               // plain HTTP
  explicit TestServer(TlsIdentity identity);  // HTTPS with this certificate
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Routes match the method and the path exactly (the query is ignored); later ones replace earlier
  // ones. Unrouted requests get 404. A handler that throws gives 500.
  void route(std::string method, std::string path, HttpHandler handler);
  void websocket(std::string path, WebSocketHandler handler);

  std::uint16_t port() const;
  std::string base_url() const;            // "http://127.0.0.1:port" or "https://…"
  std::string websocket_base_url() const;  // "ws://127.0.0.1:port" or "wss://…"

  std::vector<TestRequest> requests() const;
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;
  std::size_t accepted_connections() const;
  // Waits until `count` connections have ended (closed by either side); false when `limit` passes.
  bool wait_for_closed_connections(std::size_t count, std::chrono::milliseconds limit) const;

  // Ends stalled answers and open WebSockets and closes every connection; the destructor calls it.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A loopback port that is bound but not listening while this object lives: connecting to it is
// refused, and no other test can take the port meanwhile.
class RefusedPort {
 public:
  RefusedPort();
  ~RefusedPort();
  RefusedPort(const RefusedPort&) = delete;
  RefusedPort& operator=(const RefusedPort&) = delete;

  std::uint16_t port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:port"

 private:
  struct Socket;
  std::unique_ptr<Socket> socket_;
  std::uint16_t port_ = 0;
};

}  // namespace talvoro::testing
