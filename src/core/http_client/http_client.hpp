#pragma once

// The one HTTP/1.1 client of the program, over TCP or TLS.
//
// - One deadline per request covers resolve, connect, proxy tunnel, TLS handshake, write and read.
// - TLS always verifies the peer against the system trust store (plus `extra_root_certificates_pem`),
//   sends SNI and checks the host name (or IP address) against the certificate.
// - Redirects are never followed: a 3xx answer is returned as it is.
// - Idle connections are kept per scheme, host and port and closed once idle for `pool_idle_timeout`;
//   TCP keep-alive probes start after `tcp_keepalive_idle`.
// - Sensitive header values (see http_types.hpp) never appear in a log line or error text.
//
// The client is a cheap handle: copies share one connection pool. It is bound to the executor it was
// created with; destroy every copy before that executor's io_context.

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/http_client/http_types.hpp"
#include "core/http_client/proxy_settings.hpp"

namespace talvoro::core::http {

struct HttpClientOptions {
  // Deadline of a request that sets none itself; none means no deadline.
  std::optional<std::chrono::milliseconds> default_timeout;
  std::chrono::milliseconds pool_idle_timeout{std::chrono::seconds{60}};
  std::chrono::seconds tcp_keepalive_idle{30};
  ProxySettings proxy;  // default: direct connections
  // Trust anchors in PEM added to the system store; tests use it for their local certificate authority.
  std::vector<std::string> extra_root_certificates_pem;
  std::size_t response_body_limit = std::size_t{64} << 20;
};

class HttpClient {
 public:
  // Fails when the TLS context cannot be set up (for example an unreadable extra certificate).
  static std::expected<HttpClient, std::string> create(boost::asio::any_io_executor executor,
                                                       HttpClientOptions options = {});

  // Sends one request and reads the whole answer. Any status is an answer; see `require_success`.
  boost::asio::awaitable<HttpResult> send(HttpRequest request) const;

 private:
  struct Impl;
  explicit HttpClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

  std::shared_ptr<Impl> impl_;
};

}  // namespace talvoro::core::http
