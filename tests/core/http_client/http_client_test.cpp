#include "core/http_client/http_client.hpp"

#include <sys/socket.h>

#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "support/io_thread.hpp"
#include "support/loopback_listener.hpp"
#include "support/test_certificates.hpp"
#include "support/test_connect_proxy.hpp"
#include "support/test_server.hpp"

namespace talvoro::core::http {
namespace {
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using talvoro::testing::IoThread;
using talvoro::testing::TestRequest;
using talvoro::testing::TestResponse;
using talvoro::testing::TestServer;

constexpr auto kWait = 5s;

TestResponse ok_text(const TestRequest&) { return TestResponse::text("hello"); }

class HttpClientTest : public ::testing::Test {
 protected:
  HttpClient client(HttpClientOptions options = {}) {
    auto made = HttpClient::create(io.executor(), std::move(options));
    EXPECT_TRUE(made.has_value()) << made.error();
    return std::move(*made);
  }

  HttpResult send(const HttpClient& with, HttpRequest request) { return io.run(with.send(std::move(request))); }

  // For a request the server never answers (see `IoThread::run_within`).
  std::optional<HttpResult> send_within_bound(const HttpClient& with, HttpRequest request, TestServer& server) {
    return io.run_within(with.send(std::move(request)), [&] { server.stop(); });
  }

  IoThread io;
};

TEST_F(HttpClientTest, SendsOnlyHostAndTheCallersHeaders) {
  TestServer server;
  server.route("GET", "/plain", ok_text);
  server.route("POST", "/rewrite", ok_text);
  const auto http = client();

  const auto got = send(http, HttpRequest::get(server.base_url() + "/plain?x=1"));
  ASSERT_TRUE(got.has_value()) << got.error().to_string();
  EXPECT_EQ(got->status, 200u);
  EXPECT_EQ(got->body, "hello");
  EXPECT_EQ(got->header("content-type"), "text/plain; charset=utf-8");

  auto post = HttpRequest::post(server.base_url() + "/rewrite", R"({"text":"语音"})", "application/json");
  post.header("X-Trace", "trace-1");
  ASSERT_TRUE(send(http, std::move(post)).has_value());

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/plain?x=1");
  EXPECT_THAT(requests[0].header_names(), ElementsAre("host"));
  EXPECT_EQ(requests[0].header("host"), fmt::format("127.0.0.1:{}", server.port()));
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_THAT(requests[1].header_names(), ElementsAre("host", "content-type", "x-trace", "content-length"));
  EXPECT_EQ(requests[1].body, R"({"text":"语音"})");
}

TEST_F(HttpClientTest, ReturnsRedirectsWithoutFollowingThem) {
  TestServer server;
  server.route("GET", "/old", [&](const TestRequest&) { return TestResponse::redirect(server.base_url() + "/new"); });
  server.route("GET", "/new", ok_text);

  const auto got = send(client(), HttpRequest::get(server.base_url() + "/old"));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->status, 302u);
  EXPECT_FALSE(got->is_success());
  EXPECT_EQ(require_success(*got).error().kind, HttpErrorKind::Status);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].path(), "/old");
}

TEST_F(HttpClientTest, DeadlineEndsARequestTheServerNeverAnswers) {
  TestServer server;
  server.route("GET", "/stall", [](const TestRequest&) { return TestResponse::stalled(); });

  const auto http = client();
  const auto got = send_within_bound(http, HttpRequest::get(server.base_url() + "/stall").with_timeout(100ms), server);
  ASSERT_TRUE(got.has_value()) << talvoro::testing::kDeadlineLost;
  ASSERT_FALSE(got->has_value());
  EXPECT_TRUE(got->error().is_timeout());
  EXPECT_FALSE(got->error().status.has_value());
}

TEST_F(HttpClientTest, ClientDefaultDeadlineAppliesWhenTheRequestSetsNone) {
  TestServer server;
  server.route("GET", "/stall", [](const TestRequest&) { return TestResponse::stalled(); });
  HttpClientOptions options;
  options.default_timeout = 100ms;

  const auto http = client(options);
  const auto got = send_within_bound(http, HttpRequest::get(server.base_url() + "/stall"), server);
  ASSERT_TRUE(got.has_value()) << talvoro::testing::kDeadlineLost;
  ASSERT_FALSE(got->has_value());
  EXPECT_EQ(got->error().kind, HttpErrorKind::Timeout);
}

TEST_F(HttpClientTest, RefusedConnectionIsAConnectFailure) {
  talvoro::testing::RefusedPort refused;
  const auto got = send(client(), HttpRequest::get(refused.base_url() + "/config"));
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().is_connect());
  EXPECT_FALSE(got.error().is_timeout());
}

TEST_F(HttpClientTest, RefusesBadAddressesAndHeaderValuesBeforeSending) {
  TestServer server;
  const auto http = client();
  for (const std::string url : {"not an address", "ftp://127.0.0.1/x", "http:///path"}) {
    const auto got = send(http, HttpRequest::get(url));
    ASSERT_FALSE(got.has_value()) << url;
    EXPECT_EQ(got.error().kind, HttpErrorKind::Request) << url;
  }
  auto request = HttpRequest::get(server.base_url() + "/x");
  request.header("X-Voice-Token", "fake-token\r\nX-Injected: 1", true);
  const auto got = send(http, std::move(request));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, HttpErrorKind::Request);
  EXPECT_EQ(got.error().message, "invalid value for header `X-Voice-Token`");
  EXPECT_EQ(server.accepted_connections(), 0u);
}

TEST_F(HttpClientTest, BodyCutShortIsABodyFailureWithTheStatus) {
  talvoro::testing::LoopbackListener truncating([](boost::asio::ip::tcp::socket& socket) {
    char request[4096];
    ::recv(socket.native_handle(), request, sizeof request, 0);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b";
    ::send(socket.native_handle(), head.data(), head.size(), MSG_NOSIGNAL);
  });

  const auto got =
      send(client(), HttpRequest::get(fmt::format("http://127.0.0.1:{}/config", truncating.port())));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, HttpErrorKind::Body);
  EXPECT_EQ(got.error().status, 200u);
}

TEST_F(HttpClientTest, BodyOverTheLimitIsABodyFailure) {
  TestServer server;
  server.route("GET", "/big", [](const TestRequest&) { return TestResponse::text(std::string(2048, 'x')); });
  HttpClientOptions options;
  options.response_body_limit = 1024;

  const auto got = send(client(options), HttpRequest::get(server.base_url() + "/big"));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, HttpErrorKind::Body);
}

TEST_F(HttpClientTest, ReusesAnIdleConnectionToTheSameServer) {
  TestServer server;
  server.route("GET", "/a", ok_text);
  const auto http = client();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(send(http, HttpRequest::get(server.base_url() + "/a")).has_value());
  }
  EXPECT_EQ(server.accepted_connections(), 1u);
}

TEST_F(HttpClientTest, ClosesIdleConnectionsAfterTheIdleLimit) {
  TestServer server;
  server.route("GET", "/a", ok_text);
  HttpClientOptions options;
  options.pool_idle_timeout = 20ms;
  const auto http = client(options);

  ASSERT_TRUE(send(http, HttpRequest::get(server.base_url() + "/a")).has_value());
  // The client closes the idle connection on its own; the server sees it end.
  EXPECT_TRUE(server.wait_for_closed_connections(1, kWait));
  ASSERT_TRUE(send(http, HttpRequest::get(server.base_url() + "/a")).has_value());
  EXPECT_EQ(server.accepted_connections(), 2u);
}

TEST_F(HttpClientTest, OpensANewConnectionWhenTheServerClosedTheLastOne) {
  TestServer server;
  server.route("GET", "/bye", [](const TestRequest&) {
    auto response = TestResponse::text("bye");
    response.close = true;
    return response;
  });
  server.route("GET", "/a", ok_text);
  const auto http = client();

  ASSERT_TRUE(send(http, HttpRequest::get(server.base_url() + "/bye")).has_value());
  ASSERT_TRUE(server.wait_for_closed_connections(1, kWait));
  const auto got = send(http, HttpRequest::get(server.base_url() + "/a"));
  ASSERT_TRUE(got.has_value()) << got.error().to_string();
  EXPECT_EQ(server.accepted_connections(), 2u);
}

class HttpsClientTest : public HttpClientTest {
 protected:
  HttpClient trusting_client(HttpClientOptions options = {}) {
    options.extra_root_certificates_pem.push_back(authority.certificate_pem());
    return client(std::move(options));
  }

  // A client that trusts the test authority and reaches https addresses through `proxy`.
  HttpClient proxied_client(const talvoro::testing::TestConnectProxy& proxy, std::string_view no_proxy = "",
                            std::string_view user_info = "") {
    HttpClientOptions options;
    options.proxy = *ProxySettings::parse(fmt::format("http://{}127.0.0.1:{}", user_info, proxy.port()), no_proxy);
    return trusting_client(std::move(options));
  }

  talvoro::testing::TestCertificateAuthority authority;
};

TEST_F(HttpsClientTest, VerifiesALoopbackCertificateFromATrustedAuthority) {
  TestServer server(authority.issue_for_loopback());
  server.route("GET", "/config", ok_text);

  const auto got = send(trusting_client(), HttpRequest::get(server.base_url() + "/config"));
  ASSERT_TRUE(got.has_value()) << got.error().to_string();
  EXPECT_EQ(got->body, "hello");
}

TEST_F(HttpsClientTest, RefusesACertificateForAnotherHost) {
  TestServer server(authority.issue({"DNS:voice-proxy.example"}));
  server.route("GET", "/config", ok_text);

  const auto got = send(trusting_client(), HttpRequest::get(server.base_url() + "/config"));
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().is_connect()) << got.error().to_string();
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpsClientTest, RefusesACertificateFromAnUntrustedAuthority) {
  const talvoro::testing::TestCertificateAuthority stranger;
  TestServer server(stranger.issue_for_loopback());
  server.route("GET", "/config", ok_text);

  const auto got = send(trusting_client(), HttpRequest::get(server.base_url() + "/config"));
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().is_connect());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpsClientTest, TunnelsThroughAConnectProxyWithItsCredentials) {
  TestServer server(authority.issue_for_loopback());
  server.route("GET", "/config", ok_text);
  talvoro::testing::TestConnectProxy proxy;

  const auto got = send(proxied_client(proxy, "", "user:fake-pass@"), HttpRequest::get(server.base_url() + "/config"));
  ASSERT_TRUE(got.has_value()) << got.error().to_string();
  ASSERT_EQ(proxy.tunnels().size(), 1u);
  EXPECT_EQ(proxy.tunnels()[0].method, "CONNECT");
  EXPECT_EQ(proxy.tunnels()[0].target, fmt::format("127.0.0.1:{}", server.port()));
  EXPECT_EQ(proxy.tunnels()[0].header("proxy-authorization"), "Basic dXNlcjpmYWtlLXBhc3M=");
  // The proxy only relays: the server sees the request itself, without proxy headers.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_FALSE(server.requests()[0].header("proxy-authorization").has_value());
}

TEST_F(HttpsClientTest, NoProxyListSendsMatchingHostsDirectly) {
  TestServer server(authority.issue_for_loopback());
  server.route("GET", "/config", ok_text);
  talvoro::testing::TestConnectProxy proxy;

  ASSERT_TRUE(send(proxied_client(proxy, "localhost, 127.0.0.0/8"), HttpRequest::get(server.base_url() + "/config"))
                  .has_value());
  EXPECT_TRUE(proxy.tunnels().empty());
}

TEST_F(HttpsClientTest, RefusedTunnelIsAConnectFailure) {
  talvoro::testing::TestConnectProxy proxy;

  // The test proxy refuses every tunnel that does not lead to 127.0.0.1.
  const auto got = send(proxied_client(proxy), HttpRequest::get("https://localhost:9/config"));
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().is_connect());
  EXPECT_EQ(got.error().message, "proxy tunnel refused with status 403");
}

TEST(HttpTypes, DescriptionsHideSensitiveValues) {
  auto request = HttpRequest::post("https://user:pw@proxy.example/api/rewrite?secret=1", "{}", "application/json");
  request.header("X-Voice-Token", "fake-machine-token");
  request.header("authorization", "Bearer fake-user-token");
  request.header("X-Device", "fake-device", true);
  const std::string line = describe(request);
  EXPECT_EQ(line,
            "POST https://proxy.example/api/rewrite Content-Type: application/json; X-Voice-Token: [redacted]; "
            "authorization: [redacted]; X-Device: [redacted]; body 2 bytes");
}

TEST_F(HttpClientTest, DebugOutputNeverShowsTokenValues) {
  TestServer server;
  server.route("GET", "/asr", ok_text);
  std::ostringstream captured;
  auto previous = spdlog::default_logger();
  auto logger = std::make_shared<spdlog::logger>("capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(captured));
  logger->set_level(spdlog::level::trace);
  spdlog::set_default_logger(logger);

  auto request = HttpRequest::get(server.base_url() + "/asr");
  request.header("X-Voice-Token", "fake-machine-token").header("Authorization", "Bearer fake-user-token");
  const auto got = send(client(), std::move(request));
  spdlog::set_default_logger(previous);

  ASSERT_TRUE(got.has_value());
  EXPECT_THAT(captured.str(), ::testing::HasSubstr("X-Voice-Token: [redacted]"));
  EXPECT_THAT(captured.str(), ::testing::Not(::testing::HasSubstr("fake-")));
  EXPECT_EQ(server.requests()[0].header("x-voice-token"), "fake-machine-token");
}

}  // namespace
}  // namespace talvoro::core::http
