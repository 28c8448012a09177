/*
 * Runs an HTTP and WebSocket server on the loopback address, with TLS when it is given an
 * identity. For each connection the listener calls `serve`, which does the TLS handshake if there
 * is one and then reads requests in a loop; each is recorded first, then goes to a WebSocket
 * handler or to the route for its method and path. Routes, handlers and recorded requests are
 * shared between the test and the listener's threads under one mutex, which is released before a
 * handler runs. `RefusedPort` stands apart and provides an address where connecting fails.
 */
#include "support/test_server.hpp"

#include <fcntl.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>

#include "common/ascii.hpp"
#include "support/loopback_listener.hpp"

namespace talvoro::testing {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

using BeastRequest = bhttp::request<bhttp::string_body>;

TestRequest record_of(const BeastRequest& request) {
  TestRequest recorded;
  recorded.method = std::string(request.method_string());
  recorded.target = std::string(request.target());
  // Fields are copied one by one, so repeated headers stay separate entries.
  for (const auto& field : request) {
    recorded.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  recorded.body = request.body();
  return recorded;
}

// Works over a plain socket or a TLS stream. It only refers to the stream, which must outlive the
// session.
template <typename Stream>
class WebSocketSession final : public TestWebSocket {
 public:
  explicit WebSocketSession(Stream& stream) : socket_(stream) {}

  // Completes the handshake from the request that `serve_requests` has already read off the
  // stream.
  bool accept(const BeastRequest& upgrade) {
    error_code error;
    socket_.accept(upgrade, error);
    return !error;
  }

  // Blocks until a whole message arrives. Both a close and a broken connection give nullopt, but
  // only a proper closing handshake sets `peer_close_code_`, so a test can tell them apart.
  std::optional<WebSocketMessage> read() override {
    beast::flat_buffer buffer;
    error_code error;
    socket_.read(buffer, error);
    if (error) {
      if (error == websocket::error::closed) {
        peer_close_code_ = static_cast<std::uint16_t>(socket_.reason().code);
      }
      return std::nullopt;
    }
    return WebSocketMessage{socket_.got_binary(), beast::buffers_to_string(buffer.data())};
  }

  bool send_text(std::string_view text) override { return send(text, false); }
  bool send_binary(std::string_view bytes) override { return send(bytes, true); }

  void close(std::uint16_t code, std::string_view reason) override {
    // The peer may be gone already, and then there is nobody left to tell.
    error_code ignored;
    socket_.close(websocket::close_reason(static_cast<websocket::close_code>(code), reason), ignored);
  }

  std::optional<std::uint16_t> peer_close_code() const override { return peer_close_code_; }

 private:
  bool send(std::string_view payload, bool binary) {
    // Text or binary is a setting of the stream that stays in force, so it is set before each
    // write.
    socket_.binary(binary);
    error_code error;
    socket_.write(asio::buffer(payload.data(), payload.size()), error);
    return !error;
  }

  websocket::stream<Stream&> socket_;
  std::optional<std::uint16_t> peer_close_code_;
};

}  // namespace

// "/a?b=1" gives "/a"; without a '?', find returns npos and substr keeps the whole target.
std::string TestRequest::path() const { return target.substr(0, target.find('?')); }

// When a header is repeated, the first one wins.
std::optional<std::string> TestRequest::header(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    if (common::ascii::equals_ignoring_case(field, name)) {
      return value;
    }
  }
  return std::nullopt;
}

// Lower-cased, in the order received, with repeats kept.
std::vector<std::string> TestRequest::header_names() const {
  std::vector<std::string> names;
  for (const auto& [field, value] : headers) {
    names.push_back(common::ascii::to_lower(field));
  }
  return names;
}

TestResponse TestResponse::json(std::string body, unsigned status) {
  return TestResponse{status, {{"Content-Type", "application/json"}}, std::move(body), false, false};
}

TestResponse TestResponse::text(std::string body, unsigned status) {
  return TestResponse{status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(body), false, false};
}

TestResponse TestResponse::redirect(std::string location, unsigned status) {
  return TestResponse{status, {{"Location", std::move(location)}}, "", false, false};
}

// Describes a server that takes the request and never replies: the connection is held until the
// server stops.
TestResponse TestResponse::stalled() {
  TestResponse response;
  response.stall = true;
  return response;
}

struct TestServer::State {
  explicit State(std::optional<TlsIdentity> identity) {
    if (identity) {
      // Must be complete before the listener exists, because its threads read `tls` without the
      // lock.
      tls.emplace(ssl::context::tls_server);
      tls->use_certificate_chain(asio::buffer(identity->certificate_pem));
      tls->use_private_key(asio::buffer(identity->private_key_pem), ssl::context::pem);
    }
    listener = std::make_unique<LoopbackListener>([this](tcp::socket& socket) { serve(socket); });
  }

  void serve(tcp::socket& socket) {
    if (!tls) {
      serve_requests(socket);
      return;
    }
    ssl::stream<tcp::socket&> stream(socket, *tls);
    error_code error;
    stream.handshake(ssl::stream_base::server, error);
    // After a failed handshake the connection ends with no request recorded.
    if (!error) {
      serve_requests(stream);
    }
  }

  // Answers requests on one connection until the client leaves, a reply closes it, or a WebSocket
  // or stalled reply takes it over.
  template <typename Stream>
  void serve_requests(Stream& stream) {
    // Outlives the loop because a read may already take in the start of the next request.
    beast::flat_buffer buffer;
    for (;;) {
      // A parser handles a single message, so each request gets a new one.
      bhttp::request_parser<bhttp::string_body> parser;
      // 64 << 20 is 67,108,864 bytes, or 64 MiB. A larger body makes the read fail, which ends the
      // connection without recording the request.
      parser.body_limit(std::size_t{64} << 20);
      error_code error;
      bhttp::read(stream, buffer, parser, error);
      if (error) {
        return;
      }
      BeastRequest request = parser.release();
      const TestRequest recorded = record_of(request);
      // Recorded before it is answered, so a test that has the reply also finds the request in the
      // list.
      keep(recorded);

      if (websocket::is_upgrade(request)) {
        // An upgrade to a path without a handler falls through to the ordinary routes, and gets
        // 404 if none matches.
        if (auto handler = websocket_for(recorded.path())) {
          WebSocketSession<Stream> session(stream);
          if (session.accept(request)) {
            handler(session, recorded);
          }
          return;
        }
      }
      const TestResponse reply = answer(recorded);
      if (reply.stall) {
        // Keeps the socket open and silent, so the client runs into its own timeout.
        listener->wait_until_stopped();
        return;
      }
      bhttp::response<bhttp::string_body> response{static_cast<bhttp::status>(reply.status), request.version()};
      for (const auto& [name, value] : reply.headers) {
        // insert adds a field where set would replace it, so a reply can carry the same header
        // twice.
        response.insert(name, value);
      }
      response.body() = reply.body;
      // The connection is reused only if the client allows it and the reply does not ask to close.
      response.keep_alive(request.keep_alive() && !reply.close);
      // Sets Content-Length from the body, so it must come after the body is filled in.
      response.prepare_payload();
      bhttp::write(stream, response, error);
      if (error || !response.keep_alive()) {
        return;
      }
    }
  }

  void keep(const TestRequest& recorded) {
    std::lock_guard lock(mutex);
    requests.push_back(recorded);
    changed.notify_all();
  }

  // Returns a copy, empty when the path is unknown, so that a long WebSocket session does not hold
  // the lock.
  WebSocketHandler websocket_for(const std::string& path) {
    std::lock_guard lock(mutex);
    const auto found = websockets.find(path);
    return found == websockets.end() ? WebSocketHandler{} : found->second;
  }

  TestResponse answer(const TestRequest& request) {
    // Copied under the lock and called outside it: a handler may itself call `route` or
    // `requests`, which would otherwise deadlock.
    HttpHandler handler;
    {
      std::lock_guard lock(mutex);
      const auto found = routes.find({request.method, request.path()});
      if (found == routes.end()) {
        return TestResponse::text("no route", 404);
      }
      handler = found->second;
    }
    // An exception in a handler becomes a 500 with its text, which the client sees, instead of
    // escaping into the listener.
    try {
      return handler(request);
    } catch (const std::exception& failure) {
      return TestResponse::text(failure.what(), 500);
    }
  }

  // Empty for plain HTTP; it also decides the scheme of the base URLs.
  std::optional<ssl::context> tls;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  // Keyed by method and path without the query, so "/a?b=1" finds the route for "/a".
  std::map<std::pair<std::string, std::string>, HttpHandler> routes;
  std::map<std::string, WebSocketHandler> websockets;
  std::vector<TestRequest> requests;
  std::unique_ptr<LoopbackListener> listener;  // last: its threads use everything above
};

TestServer::TestServer() : state_(std::make_unique<State>(std::nullopt)) {}

TestServer::TestServer(TlsIdentity identity) : state_(std::make_unique<State>(std::move(identity))) {}

TestServer::~TestServer() { stop(); }

void TestServer::route(std::string method, std::string path, HttpHandler handler) {
  std::lock_guard lock(state_->mutex);
  // Replaces an earlier handler for the same method and path, even while the server runs.
  state_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

void TestServer::websocket(std::string path, WebSocketHandler handler) {
  std::lock_guard lock(state_->mutex);
  state_->websockets[std::move(path)] = std::move(handler);
}

std::uint16_t TestServer::port() const { return state_->listener->port(); }

std::string TestServer::base_url() const {
  return fmt::format("{}://127.0.0.1:{}", state_->tls ? "https" : "http", port());
}

std::string TestServer::websocket_base_url() const {
  return fmt::format("{}://127.0.0.1:{}", state_->tls ? "wss" : "ws", port());
}

std::vector<TestRequest> TestServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

bool TestServer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  // The condition is tested before waiting, so requests that came earlier count; false means the
  // limit passed first.
  return state_->changed.wait_for(lock, limit, [&] { return state_->requests.size() >= count; });
}

std::size_t TestServer::accepted_connections() const { return state_->listener->accepted(); }

bool TestServer::wait_for_closed_connections(std::size_t count, std::chrono::milliseconds limit) const {
  return state_->listener->wait_for_closed(count, limit);
}

// Also called by the destructor, so that the listener ends before the state is destroyed.
void TestServer::stop() { state_->listener->stop(); }

struct RefusedPort::Socket {
  // Declared before the socket, which uses it and must be destroyed first.
  asio::io_context io;
  tcp::socket socket{io};
};

// The socket is bound but never listens: connections to the port are refused, while the binding
// keeps the system from giving the port to someone else.
RefusedPort::RefusedPort() : socket_(std::make_unique<Socket>()) {
  // Port 0 asks the system for a free port, which is read back below once the socket is bound.
  const tcp::endpoint loopback(asio::ip::make_address("127.0.0.1"), 0);
  socket_->socket.open(loopback.protocol());
  socket_->socket.bind(loopback);
  // Programs a test starts meanwhile do not keep the port bound.
  ::fcntl(socket_->socket.native_handle(), F_SETFD, FD_CLOEXEC);
  port_ = socket_->socket.local_endpoint().port();
}

RefusedPort::~RefusedPort() = default;

std::string RefusedPort::base_url() const { return fmt::format("http://127.0.0.1:{}", port_); }

}  // namespace talvoro::testing
