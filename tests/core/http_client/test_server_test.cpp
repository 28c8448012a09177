// The loopback test server itself: later tests use its WebSocket routes as the fake recognition
// service, so they are checked here with a plain Beast client.

#include "support/test_server.hpp"

#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/loopback_listener.hpp"

namespace talvoro::testing {
namespace {
namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

void echo_until_closed(TestWebSocket& socket, const TestRequest&) {
  while (auto message = socket.read()) {
    if (message->binary) {
      socket.send_binary(message->payload);
    } else {
      socket.send_text("echo:" + message->payload);
    }
  }
}

template <typename Stream>
void talk(websocket::stream<Stream>& ws, std::uint16_t port) {
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& request) { request.set("X-Voice-Token", "fake-token"); }));
  ws.handshake(fmt::format("127.0.0.1:{}", port), "/asr/stream?codec=opus");
  ws.text(true);
  ws.write(asio::buffer(std::string("你好")));
  boost::beast::flat_buffer buffer;
  ws.read(buffer);
  EXPECT_EQ(boost::beast::buffers_to_string(buffer.data()), "echo:你好");
  EXPECT_TRUE(ws.got_text());

  ws.binary(true);
  const std::string frame("\x4f\x67\x67\x53\x00", 5);
  ws.write(asio::buffer(frame));
  buffer.clear();
  ws.read(buffer);
  EXPECT_EQ(boost::beast::buffers_to_string(buffer.data()), frame);
  EXPECT_TRUE(ws.got_binary());
  ws.close(websocket::close_code::normal);
}

TEST(TestServer, WebSocketRouteTalksBothWaysAndRecordsTheUpgrade) {
  TestServer server;
  std::optional<std::uint16_t> close_code;
  server.websocket("/asr/stream", [&](TestWebSocket& socket, const TestRequest& upgrade) {
    echo_until_closed(socket, upgrade);
    close_code = socket.peer_close_code();
  });

  asio::io_context io;
  websocket::stream<tcp::socket> ws(io);
  ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
  talk(ws, server.port());
  ASSERT_TRUE(server.wait_for_closed_connections(1, std::chrono::seconds{5}));

  EXPECT_EQ(close_code, 1000);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].path(), "/asr/stream");
  EXPECT_EQ(server.requests()[0].header("x-voice-token"), "fake-token");
}

TEST(TestServer, WebSocketRouteWorksOverTls) {
  TestCertificateAuthority authority;
  TestServer server(authority.issue_for_loopback());
  server.websocket("/asr/stream", echo_until_closed);
  EXPECT_TRUE(server.websocket_base_url().starts_with("wss://127.0.0.1:"));

  asio::io_context io;
  asio::ssl::context tls(asio::ssl::context::tls_client);
  tls.add_certificate_authority(asio::buffer(authority.certificate_pem()));
  tls.set_verify_mode(asio::ssl::verify_peer);
  websocket::stream<asio::ssl::stream<tcp::socket>> ws(io, tls);
  ws.next_layer().set_verify_callback(asio::ssl::host_name_verification("127.0.0.1"));
  ws.next_layer().next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
  ws.next_layer().handshake(asio::ssl::stream_base::client);
  talk(ws, server.port());
}

TEST(TestServer, UnroutedPathsGet404AndStopEndsStalledAnswers) {
  TestServer server;
  server.route("GET", "/stall", [](const TestRequest&) { return TestResponse::stalled(); });
  asio::io_context io;
  tcp::socket stalled(io);
  stalled.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
  const std::string request = "GET /stall HTTP/1.1\r\nHost: x\r\n\r\n";
  asio::write(stalled, asio::buffer(request));
  ASSERT_TRUE(server.wait_for_requests(1, std::chrono::seconds{5}));

  tcp::socket other(io);
  other.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
  asio::write(other, asio::buffer(std::string("GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n")));
  std::string answer(12, '\0');
  asio::read(other, asio::buffer(answer));
  EXPECT_EQ(answer, "HTTP/1.1 404");

  server.stop();  // returns although one answer is still being held back
  boost::system::error_code error;
  char byte;
  stalled.read_some(asio::buffer(&byte, 1), error);
  EXPECT_TRUE(error);  // the held connection was closed without an answer
}

TEST(LoopbackListener, JoinsTheThreadsOfEndedConnectionsAndKeepsTheOpenOnes) {
  // A connection that sends "h" is held until the listener stops; every other one ends at once.
  LoopbackListener listener([&listener](tcp::socket& socket) {
    char first = 0;
    if (::recv(socket.native_handle(), &first, 1, 0) == 1 && first == 'h') {
      listener.wait_until_stopped();
    }
  });
  asio::io_context io;
  const tcp::endpoint address(asio::ip::make_address("127.0.0.1"), listener.port());
  tcp::socket held(io);
  held.connect(address);
  asio::write(held, asio::buffer(std::string("h")));

  constexpr std::size_t kEnded = 300;
  for (std::size_t i = 1; i <= kEnded; ++i) {
    tcp::socket socket(io);
    socket.connect(address);
    asio::write(socket, asio::buffer(std::string("x")));
    ASSERT_TRUE(listener.wait_for_closed(i, std::chrono::seconds{5})) << "connection " << i;
  }
  EXPECT_EQ(listener.accepted(), kEnded + 1);
  // The held connection's thread and the last ended one's, which the next accept would join.
  EXPECT_LE(listener.unjoined_threads(), 2u);

  listener.stop();
  EXPECT_EQ(listener.unjoined_threads(), 0u);
}

}  // namespace
}  // namespace talvoro::testing
