#include "core/http_client/http_types.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "common/ascii.hpp"

namespace talvoro::core::http {
namespace {

constexpr std::array<std::string_view, 3> kAlwaysSensitive{"authorization", "proxy-authorization", "x-voice-token"};

std::string address_for_description(std::string_view url) {
  const auto parsed = boost::urls::parse_uri(url);
  if (!parsed) {
    return "<unparseable>";
  }
  std::string out = fmt::format("{}://{}", parsed->scheme(), parsed->encoded_host());
  if (parsed->has_port()) {
    out += fmt::format(":{}", parsed->port());
  }
  out += parsed->encoded_path();
  return out;
}

}  // namespace

std::string_view method_name(HttpMethod method) {
  switch (method) {
    case HttpMethod::Get:
      return "GET";
    case HttpMethod::Head:
      return "HEAD";
    case HttpMethod::Post:
      return "POST";
    case HttpMethod::Put:
      return "PUT";
    case HttpMethod::Patch:
      return "PATCH";
    case HttpMethod::Delete:
      return "DELETE";
  }
  return "GET";
}

bool is_sensitive(const HttpHeader& header) {
  return header.sensitive || std::ranges::any_of(kAlwaysSensitive, [&](std::string_view name) {
           return common::ascii::equals_ignoring_case(header.name, name);
         });
}

HttpRequest HttpRequest::get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return request;
}

HttpRequest HttpRequest::post(std::string url, std::string body, std::string content_type) {
  HttpRequest request;
  request.method = HttpMethod::Post;
  request.url = std::move(url);
  request.body = std::move(body);
  request.header("Content-Type", std::move(content_type));
  return request;
}

HttpRequest& HttpRequest::header(std::string name, std::string value, bool sensitive) {
  headers.push_back(HttpHeader{std::move(name), std::move(value), sensitive});
  return *this;
}

HttpRequest& HttpRequest::with_timeout(std::chrono::milliseconds limit) {
  timeout = limit;
  return *this;
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& field : headers) {
    if (common::ascii::equals_ignoring_case(field.name, name)) {
      return std::string_view(field.value);
    }
  }
  return std::nullopt;
}

std::string HttpError::to_string() const {
  std::string_view kind_word;
  switch (kind) {
    case HttpErrorKind::Timeout:
      kind_word = "timeout";
      break;
    case HttpErrorKind::Connect:
      kind_word = "connect";
      break;
    case HttpErrorKind::Request:
      kind_word = "request";
      break;
    case HttpErrorKind::Status:
      kind_word = "status";
      break;
    case HttpErrorKind::Body:
      kind_word = "body";
      break;
  }
  return fmt::format("{}: {}", kind_word, message);
}

HttpResult require_success(HttpResponse response) {
  if (response.is_success()) {
    return response;
  }
  return std::unexpected(
      HttpError{HttpErrorKind::Status, fmt::format("status {}", response.status), response.status});
}

std::string describe(const HttpRequest& request) {
  std::string out = fmt::format("{} {}", method_name(request.method), address_for_description(request.url));
  for (const auto& field : request.headers) {
    out += fmt::format(" {}: {};", field.name, is_sensitive(field) ? std::string_view("[redacted]") : field.value);
  }
  out += fmt::format(" body {} bytes", request.body.size());
  return out;
}

}  // namespace talvoro::core::http
