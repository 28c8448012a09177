/*
 * Parses an address into a `Target` and opens a connection to it, directly or through a proxy.
 * `open_connection` runs the steps in a fixed order: resolve, connect, keepalive, then the proxy
 * tunnel and the TLS handshake where they apply. The first failure ends the attempt with an
 * `HttpError`. The tunnel must come before TLS, since the handshake is held with the target
 * through it. The finished `Connection` wraps either a plain or a TLS stream and hides which one
 * from deadline, reuse check and close.
 */
#include "core/http_client/detail/connection.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <utility>

#include <openssl/ssl.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "common/ascii.hpp"

namespace talvoro::core::http::detail {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Expects an IPv6 address without brackets, which is how `parse_target` stores the host.
bool is_ip_address(const std::string& host) {
  error_code error;
  asio::ip::make_address(host, error);
  return !error;
}

// "host:port" as CONNECT wants it, with brackets around an IPv6 address.
std::string authority_of(const Target& target) {
  // The port is kept apart, so a colon in the host means IPv6: "::1" with port 443 becomes
  // "[::1]:443".
  const bool v6 = target.host.find(':') != std::string::npos;
  return v6 ? fmt::format("[{}]:{}", target.host, target.port) : fmt::format("{}:{}", target.host, target.port);
}

// The Connect kind applies to errors other than a timeout; `step_failure` reports that one as
// Timeout.
HttpError connect_failure(const error_code& error, std::string_view step) {
  return step_failure(error, step, HttpErrorKind::Connect);
}

// Errors are ignored on purpose of the call's result: a connection without keepalive still works.
// The idle time has a different option name depending on the platform.
void enable_keepalive(tcp::socket& socket, std::chrono::seconds idle) {
  error_code ignored;
  socket.set_option(asio::socket_base::keep_alive(true), ignored);
  // Whole seconds and at least 1, so an idle time of zero is raised to 1.
  const int seconds = static_cast<int>(std::max<std::chrono::seconds::rep>(idle.count(), 1));
#if defined(TCP_KEEPIDLE)
  ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
#elif defined(TCP_KEEPALIVE)
  ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPALIVE, &seconds, sizeof seconds);
#endif
}

// The deadline is a point in time, not a span, so operations that follow one another share what is
// left of it. Without a deadline, one set earlier on the stream is lifted.
void apply_deadline(beast::tcp_stream& stream, const Deadline& deadline) {
  if (deadline) {
    stream.expires_at(*deadline);
  } else {
    stream.expires_never();
  }
}

asio::awaitable<std::expected<void, HttpError>> open_tunnel(beast::tcp_stream& stream, const Target& target,
                                                            const ProxyEndpoint& proxy) {
  const std::string authority = authority_of(target);
  // CONNECT takes host and port as its request target instead of a path; 11 stands for HTTP/1.1.
  bhttp::request<bhttp::empty_body> connect{bhttp::verb::connect, authority, 11};
  connect.set(bhttp::field::host, authority);
  if (proxy.authorization) {
    connect.set(bhttp::field::proxy_authorization, *proxy.authorization);
  }
  error_code error;
  co_await bhttp::async_write(stream, connect, asio::redirect_error(asio::use_awaitable, error));
  if (error) {
    co_return std::unexpected(connect_failure(error, "proxy tunnel"));
  }
  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::empty_body> parser;
  parser.skip(true);  // an answer to CONNECT has no body: the tunnel starts right after its head
  co_await bhttp::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, error));
  if (error) {
    co_return std::unexpected(connect_failure(error, "proxy tunnel"));
  }
  const unsigned status = parser.get().result_int();
  // Any 2xx status opens the tunnel, not just 200.
  if (status < 200 || status > 299) {
    co_return std::unexpected(
        HttpError{HttpErrorKind::Connect, fmt::format("proxy tunnel refused with status {}", status), std::nullopt});
  }
  // Bytes read past the head would be lost with this buffer, because the handshake reads from the
  // stream. In TLS the client speaks first, so none are due yet.
  if (buffer.size() != 0) {
    co_return std::unexpected(
        HttpError{HttpErrorKind::Connect, "proxy tunnel: unexpected data after the proxy's answer", std::nullopt});
  }
  co_return std::expected<void, HttpError>{};
}

asio::awaitable<std::expected<std::unique_ptr<Connection>, HttpError>> start_tls(beast::tcp_stream stream,
                                                                                 const Target& target,
                                                                                 ssl::context& context) {
  auto tls = std::make_unique<Connection::TlsStream>(std::move(stream), context);
  // The server name extension carries host names only, so an IP address is not sent in it.
  if (!is_ip_address(target.host) && !SSL_set_tlsext_host_name(tls->native_handle(), target.host.c_str())) {
    co_return std::unexpected(HttpError{HttpErrorKind::Connect, "tls: server name not accepted", std::nullopt});
  }
  // Both settings must be in place before the handshake: this one makes a certificate that fails
  // verification end it, the callback checks that the certificate belongs to the target host, also
  // when a proxy was dialled.
  tls->set_verify_mode(ssl::verify_peer);
  tls->set_verify_callback(ssl::host_name_verification(target.host));
  error_code error;
  co_await tls->async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, error));
  if (error) {
    co_return std::unexpected(connect_failure(error, "tls"));
  }
  co_return std::make_unique<Connection>(std::move(tls));
}

}  // namespace

std::expected<Target, HttpError> parse_target(std::string_view url) {
  const auto parsed = boost::urls::parse_uri(url);
  if (!parsed) {
    return std::unexpected(HttpError{HttpErrorKind::Request, "invalid address", std::nullopt});
  }
  const std::string scheme = common::ascii::to_lower(parsed->scheme());
  if (scheme != "http" && scheme != "https") {
    return std::unexpected(HttpError{HttpErrorKind::Request, "unsupported address scheme", std::nullopt});
  }
  Target target;
  target.tls = scheme == "https";
  // Unlike `encoded_host` below, this form has no brackets around an IPv6 address, as dialling and
  // the certificate check need it. Lower case makes different spellings of a host share one pool
  // key.
  target.host = common::ascii::to_lower(parsed->host_address());
  if (target.host.empty()) {
    return std::unexpected(HttpError{HttpErrorKind::Request, "address without host", std::nullopt});
  }
  const std::uint16_t default_port = target.tls ? 443 : 80;
  target.port = default_port;
  if (parsed->has_port() && !parsed->port().empty()) {
    target.port = parsed->port_number();
    // `port_number` also gives 0 for a number that does not fit 16 bits, so 70000 is refused here
    // too.
    if (target.port == 0) {
      return std::unexpected(HttpError{HttpErrorKind::Request, "invalid port in address", std::nullopt});
    }
  }
  target.host_header = common::ascii::to_lower(parsed->encoded_host());
  if (target.port != default_port) {
    target.host_header += fmt::format(":{}", target.port);
  }
  // A request line needs a path, so an empty one becomes "/".
  target.request_target = parsed->encoded_path().empty() ? std::string("/") : std::string(parsed->encoded_path());
  if (parsed->has_query()) {
    target.request_target += fmt::format("?{}", parsed->encoded_query());
  }
  target.pool_key = fmt::format("{}://{}", scheme, authority_of(target));
  return target;
}

Connection::Connection(beast::tcp_stream plain) : plain_(std::make_unique<beast::tcp_stream>(std::move(plain))) {}

Connection::Connection(std::unique_ptr<TlsStream> tls) : tls_(std::move(tls)) {}

// Each constructor fills exactly one of the two pointers, so without TLS the plain stream is
// there.
beast::tcp_stream& Connection::tcp() { return tls_ ? tls_->next_layer() : *plain_; }

void Connection::set_deadline(const Deadline& deadline) { apply_deadline(tcp(), deadline); }

bool Connection::looks_reusable() {
  auto& socket = tcp().socket();
  if (!socket.is_open()) {
    return false;
  }
  // Polls without waiting. An idle connection should have nothing to read: readable means that the
  // peer closed it or sent something unasked. Only 0, no event, passes; a failed poll counts as
  // not reusable.
  pollfd watch{socket.native_handle(), POLLIN, 0};
  return ::poll(&watch, 1, 0) == 0;
}

// Ends the TCP connection directly, without a closing TLS exchange. Errors are ignored, since the
// peer may already be gone.
void Connection::close() {
  error_code ignored;
  tcp().socket().shutdown(tcp::socket::shutdown_both, ignored);
  tcp().socket().close(ignored);
}

asio::awaitable<std::expected<std::unique_ptr<Connection>, HttpError>> open_connection(asio::any_io_executor executor,
                                                                                      const Target& target,
                                                                                      const ConnectSettings& settings,
                                                                                      Deadline deadline) {
  // The proxy is looked up for https targets only; plain http is dialled directly. `target` and
  // `settings` are references used across suspensions, so the caller must keep both alive until
  // the coroutine ends.
  const ProxyEndpoint* proxy = target.tls ? settings.proxy.https_proxy_for(target.host) : nullptr;
  const std::string& dial_host = proxy ? proxy->host : target.host;
  const std::uint16_t dial_port = proxy ? proxy->port : target.port;

  // With a proxy only the proxy's name is resolved here; the target's name goes to the proxy as
  // text in the CONNECT request.
  auto endpoints = co_await resolve(executor, dial_host, dial_port, deadline);
  if (!endpoints) {
    co_return std::unexpected(std::move(endpoints.error()));
  }
  beast::tcp_stream stream(executor);
  // Set once for connect, tunnel and handshake together. It stays on the stream when that is moved
  // into the `Connection`, until `set_deadline` replaces it.
  apply_deadline(stream, deadline);
  error_code error;
  co_await stream.async_connect(*endpoints, asio::redirect_error(asio::use_awaitable, error));
  if (error) {
    co_return std::unexpected(connect_failure(error, "connect"));
  }
  enable_keepalive(stream.socket(), settings.keepalive_idle);

  if (proxy) {
    if (auto tunnel = co_await open_tunnel(stream, target, *proxy); !tunnel) {
      co_return std::unexpected(std::move(tunnel.error()));
    }
  }
  if (!target.tls) {
    co_return std::make_unique<Connection>(std::move(stream));
  }
  co_return co_await start_tls(std::move(stream), target, settings.tls.context());
}

HttpError step_timed_out(std::string_view step) {
  return HttpError{HttpErrorKind::Timeout, fmt::format("{} timed out", step), std::nullopt};
}

HttpError step_failure(const error_code& error, std::string_view step, HttpErrorKind otherwise) {
  // The error Beast's stream reports when its expiry passes; it overrides the kind the caller
  // asked for.
  if (error == beast::error::timeout) {
    return step_timed_out(step);
  }
  return HttpError{otherwise, fmt::format("{}: {}", step, error.message()), std::nullopt};
}

}  // namespace talvoro::core::http::detail
