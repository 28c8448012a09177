#pragma once

// Internal to the HTTP client: one TCP or TLS connection and how it is opened (resolve, connect,
// proxy tunnel, TLS handshake with verification). Pulls in Beast and OpenSSL, so only the client's own
// sources include it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "core/http_client/http_types.hpp"
#include "core/http_client/proxy_settings.hpp"
#include "core/http_client/detail/host_lookup.hpp"
#include "core/http_client/detail/tls_context.hpp"

namespace talvoro::core::http::detail {

// Where a request goes, read from its address.
struct Target {
  bool tls = false;
  std::string host;         // without brackets: what is resolved, sent as SNI and checked in the certificate
  std::string host_header;  // value of the Host header
  std::uint16_t port = 0;
  std::string request_target;  // path and query
  std::string pool_key;        // scheme, host and port
};

std::expected<Target, HttpError> parse_target(std::string_view url);

class Connection {
 public:
  using TlsStream = boost::asio::ssl::stream<boost::beast::tcp_stream>;

  explicit Connection(boost::beast::tcp_stream plain);
  explicit Connection(std::unique_ptr<TlsStream> tls);

  boost::beast::tcp_stream& tcp();
  void set_deadline(const Deadline& deadline);
  // An idle connection is fit for another request while the peer has sent nothing (no close, no data).
  bool looks_reusable();
  void close();

  // Calls `f` with the stream that carries the requests (TLS or plain).
  template <typename F>
  decltype(auto) visit(F&& f) {
    return tls_ ? f(*tls_) : f(*plain_);
  }

 private:
  std::unique_ptr<boost::beast::tcp_stream> plain_;
  std::unique_ptr<TlsStream> tls_;
};

struct ConnectSettings {
  const ProxySettings& proxy;
  ClientTlsContext& tls;  // asked for its context only when a connection starts TLS
  std::chrono::seconds keepalive_idle;
};

// A failed step of a request: a timeout as such, any other error as `otherwise` with the step named.
HttpError step_failure(const boost::system::error_code& error, std::string_view step, HttpErrorKind otherwise);
HttpError step_timed_out(std::string_view step);

boost::asio::awaitable<std::expected<std::unique_ptr<Connection>, HttpError>> open_connection(
    boost::asio::any_io_executor executor, const Target& target, const ConnectSettings& settings, Deadline deadline);

}  // namespace talvoro::core::http::detail
