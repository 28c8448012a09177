/*
 * Sends one HTTP/1.1 request and returns the answer, reusing an idle connection where it can. The
 * client's `send` keeps the shared state alive and hands over to the inner `send`, which parses
 * the address, builds the message, takes a pooled connection or opens one, and runs `exchange` on
 * it. After a complete answer the connection goes back to the pool or is closed; after a failure
 * it is closed. A single deadline, fixed at the start, is passed to every step that waits on the
 * network.
 */
#include "core/http_client/http_client.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <utility>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/http_client/detail/connection.hpp"
#include "core/http_client/detail/connection_pool.hpp"
#include "core/http_client/detail/tls_context.hpp"

namespace talvoro::core::http {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using boost::system::error_code;
using detail::Connection;
using detail::Deadline;

namespace {

using Message = bhttp::request<bhttp::string_body>;

bhttp::verb verb_of(HttpMethod method) {
  switch (method) {
    case HttpMethod::Get:
      return bhttp::verb::get;
    case HttpMethod::Head:
      return bhttp::verb::head;
    case HttpMethod::Post:
      return bhttp::verb::post;
    case HttpMethod::Put:
      return bhttp::verb::put;
    case HttpMethod::Patch:
      return bhttp::verb::patch;
    case HttpMethod::Delete:
      return bhttp::verb::delete_;
  }
  // Reached only by a value outside the enumerators, which is sent as GET.
  return bhttp::verb::get;
}

// Characters a header name may hold. Space, colon and line breaks are missing, so a name cannot
// end early or start another line. The parameter is unsigned because `isalnum` is undefined for
// negative values.
bool is_token_char(unsigned char c) {
  return std::isalnum(c) != 0 || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Field values may hold visible characters, spaces, tabs and bytes from 0x80 up; a control character
// would let a value break out of its line.
bool is_valid_value(std::string_view value) {
  // For example, a carriage return (0x0D) is refused while a tab (0x09) and 0xC3 pass. With a
  // signed `char`, 0xC3 would be negative and count as below 0x20.
  return std::ranges::none_of(value, [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; });
}

HttpError request_error(std::string message) {
  return HttpError{HttpErrorKind::Request, std::move(message), std::nullopt};
}

// Checks the headers while copying them, and stops at the first bad one. Errors name the header
// but leave out its value, which may be sensitive; an invalid name is not repeated either.
std::expected<Message, HttpError> build_message(const HttpRequest& request, const detail::Target& target) {
  Message message{verb_of(request.method), target.request_target, 11};
  message.set(bhttp::field::host, target.host_header);
  for (const auto& header : request.headers) {
    if (header.name.empty() || !std::ranges::all_of(header.name, is_token_char)) {
      return std::unexpected(request_error("invalid header name"));
    }
    if (!is_valid_value(header.value)) {
      return std::unexpected(request_error(fmt::format("invalid value for header `{}`", header.name)));
    }
    try {
      // `insert` adds a field even if the name is already there, so repeated headers all go out.
      // It throws when a name or value exceeds the length Beast can store.
      message.insert(header.name, header.value);
    } catch (const std::length_error&) {
      return std::unexpected(request_error(fmt::format("header `{}` too long", header.name)));
    }
  }
  message.body() = request.body;
  // Derives the length header from the body, so it has to come after the body is set.
  message.prepare_payload();
  return message;
}

struct Answer {
  HttpResponse response;
  bool reusable = false;
};

// Writes the message and reads one answer. The arguments are references, so the caller must keep
// the connection and message alive until this has finished; it leaves closing the connection to
// the caller, on failure too.
asio::awaitable<std::expected<Answer, HttpError>> exchange(Connection& connection, const Message& message,
                                                           std::size_t body_limit, Deadline deadline) {
  // Needed for pooled connections as well: `give_back` cleared the deadline of the request before.
  connection.set_deadline(deadline);
  error_code error;
  co_await connection.visit([&](auto& stream) {
    return bhttp::async_write(stream, message, asio::redirect_error(asio::use_awaitable, error));
  });
  if (error) {
    co_return std::unexpected(detail::step_failure(error, "write", HttpErrorKind::Request));
  }

  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(body_limit);
  // An answer to HEAD may declare a length but carries no body; without the skip the parser would
  // wait for bytes that never come.
  if (message.method() == bhttp::verb::head) {
    parser.skip(true);
  }
  co_await connection.visit([&](auto& stream) {
    return bhttp::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, error));
  });
  if (error == bhttp::error::body_limit) {
    // A declared length over the limit is refused as soon as the head has been read.
    co_return std::unexpected(HttpError{HttpErrorKind::Body, error.message(), parser.get().result_int()});
  }
  if (error) {
    co_return std::unexpected(detail::step_failure(error, "read", HttpErrorKind::Request));
  }
  const unsigned status = parser.get().result_int();
  // Already done when no body follows, as with HEAD or a 204. Otherwise the body is read under the
  // same limit, which also catches a chunked body that grows past it.
  if (!parser.is_done()) {
    co_await connection.visit([&](auto& stream) {
      return bhttp::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, error));
    });
    if (error) {
      // The head has arrived by now, so the error carries the status, even for a timeout.
      const HttpErrorKind kind = error == beast::error::timeout ? HttpErrorKind::Timeout : HttpErrorKind::Body;
      co_return std::unexpected(HttpError{kind, error.message(), status});
    }
  }

  auto answer = parser.release();
  Answer out;
  out.response.status = status;
  for (const auto& field : answer) {
    out.response.headers.push_back(HttpHeader{std::string(field.name_string()), std::string(field.value()), false});
  }
  out.response.body = std::move(answer.body());
  // Bytes left in the buffer are beyond this answer. The next exchange starts with a new buffer
  // and would miss them, so such a connection is not kept.
  out.reusable = answer.keep_alive() && buffer.size() == 0;
  co_return out;
}

}  // namespace

struct HttpClient::Impl {
  // Members are initialised in the order they are declared. The pool reads the members `executor`
  // and `options`, not the moved-from parameters, so it must stay declared after them.
  Impl(asio::any_io_executor on, HttpClientOptions settings, std::unique_ptr<detail::ClientTlsContext> context)
      : executor(std::move(on)),
        options(std::move(settings)),
        tls(std::move(context)),
        pool(std::make_shared<detail::ConnectionPool>(executor, options.pool_idle_timeout)) {}

  asio::awaitable<HttpResult> send(HttpRequest request);

  asio::any_io_executor executor;
  HttpClientOptions options;
  std::unique_ptr<detail::ClientTlsContext> tls;
  std::shared_ptr<detail::ConnectionPool> pool;
};

std::expected<HttpClient, std::string> HttpClient::create(asio::any_io_executor executor, HttpClientOptions options) {
  auto tls = detail::make_client_tls_context(options.extra_root_certificates_pem);
  if (!tls) {
    return std::unexpected(std::move(tls.error()));
  }
  return HttpClient(std::make_shared<Impl>(std::move(executor), std::move(options), std::move(*tls)));
}

// An Asio awaitable does not run until it is awaited, so the handle must still exist at that
// point; afterwards the copied pointer in the coroutine is enough.
asio::awaitable<HttpResult> HttpClient::send(HttpRequest request) const {
  const std::shared_ptr<Impl> impl = impl_;  // the pool outlives this request
  co_return co_await impl->send(std::move(request));
}

asio::awaitable<HttpResult> HttpClient::Impl::send(HttpRequest request) {
  if (spdlog::should_log(spdlog::level::debug)) {
    spdlog::debug("[http_client] {}", describe(request));
  }
  const auto limit = request.timeout ? request.timeout : options.default_timeout;
  // A fixed point in time, so the steps share what is left: with a timeout of 5 s, an opening that
  // takes 2 s leaves 3 s for write and read. The request's own timeout wins over the default; with
  // neither there is no deadline.
  const Deadline deadline = limit ? Deadline(std::chrono::steady_clock::now() + *limit) : std::nullopt;

  auto target = detail::parse_target(request.url);
  if (!target) {
    co_return std::unexpected(std::move(target.error()));
  }
  // Done before a connection is taken, so an invalid header neither uses up an idle connection nor
  // opens one.
  auto message = build_message(request, *target);
  if (!message) {
    co_return std::unexpected(std::move(message.error()));
  }

  std::unique_ptr<Connection> connection = pool->take(target->pool_key);
  if (!connection) {
    // Holds references to the proxy settings and the TLS context; both belong to this object,
    // which the outer `send` keeps alive during the wait.
    const detail::ConnectSettings settings{options.proxy, *tls, options.tcp_keepalive_idle};
    auto opened = co_await detail::open_connection(executor, *target, settings, deadline);
    if (!opened) {
      co_return std::unexpected(std::move(opened.error()));
    }
    connection = std::move(*opened);
  }

  auto answer = co_await exchange(*connection, *message, options.response_body_limit, deadline);
  if (!answer) {
    // The stream may have stopped in the middle of a message, so it cannot carry another request.
    // Nothing is sent again, even if the connection came from the pool.
    connection->close();
    co_return std::unexpected(std::move(answer.error()));
  }
  if (answer->reusable) {
    pool->give_back(target->pool_key, std::move(connection));
  } else {
    connection->close();
  }
  co_return std::move(answer->response);
}

}  // namespace talvoro::core::http
