#pragma once

// Requests, responses and failures of the HTTP client (http_client.hpp). Plain values with no network
// headers, so that every caller can include them cheaply.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvoro::core::http {

enum class HttpMethod : std::uint8_t { Get, Head, Post, Put, Patch, Delete };

std::string_view method_name(HttpMethod method);

struct HttpHeader {
  std::string name;
  std::string value;
  // A sensitive value never appears in any description or log line. "Authorization",
  // "Proxy-Authorization" and "X-Voice-Token" are always treated as sensitive.
  bool sensitive = false;
};

// Whether a header's value must stay out of every description and log line.
bool is_sensitive(const HttpHeader& header);

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;  // absolute "http" or "https" address; user information in it is ignored
  std::vector<HttpHeader> headers;
  std::string body;
  // One deadline over resolve, connect, handshake, write and read; none falls back to the client's.
  std::optional<std::chrono::milliseconds> timeout;

  static HttpRequest get(std::string url);
  static HttpRequest post(std::string url, std::string body, std::string content_type);

  // Adds a header (several with one name are all sent).
  HttpRequest& header(std::string name, std::string value, bool sensitive = false);
  HttpRequest& with_timeout(std::chrono::milliseconds limit);
};

struct HttpResponse {
  unsigned status = 0;
  std::vector<HttpHeader> headers;
  std::string body;

  bool is_success() const { return status >= 200 && status <= 299; }
  // The first header with this name, compared without regard to case.
  std::optional<std::string_view> header(std::string_view name) const;
};

// What went wrong, so that callers can map failures to their own error codes.
enum class HttpErrorKind : std::uint8_t {
  Timeout,  // the request's deadline passed (in any phase)
  Connect,  // resolve, TCP connect, proxy tunnel or TLS handshake and verification failed
  Request,  // the request could not be sent or had no answer: bad address or header, connection lost
  Status,   // an answer outside 200..299 (only from `require_success`)
  Body,     // the answer's head arrived but its body could not be read in full
};

struct HttpError {
  HttpErrorKind kind;
  std::string message;  // never holds a header value
  // The answer's status when its head had arrived (so a failure while reading the body has one).
  std::optional<unsigned> status;

  bool is_timeout() const { return kind == HttpErrorKind::Timeout; }
  bool is_connect() const { return kind == HttpErrorKind::Connect; }
  std::string to_string() const;
};

using HttpResult = std::expected<HttpResponse, HttpError>;

// The response when its status is 2xx, else a Status error naming the status.
HttpResult require_success(HttpResponse response);

// One line describing a request for diagnostics: method, address without user information or query,
// headers with sensitive values shown as "[redacted]", body size.
std::string describe(const HttpRequest& request);

}  // namespace talvoro::core::http
