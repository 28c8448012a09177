/*
 * Sends one analysis request to the voice service and folds each way it can fail into a single
 * error type. call_analyze builds the client, serialises the request, adds the credential headers
 * and awaits the reply. analyze_outcome_of then sorts that reply without any I/O of its own, so
 * the mapping from transport failure, status and body to an error word depends on its argument
 * alone.
 */
#include "core/auto_dict_analyze_client/analyze_call.hpp"

#include <utility>

#include <fmt/format.h>

#include "common/json.hpp"
#include "core/http_client/http_client.hpp"
#include "core/proxy_route/proxy_route.hpp"

namespace talvoro::core::auto_dict_analyze_client {
namespace {

std::unexpected<AnalyzeCallError> fail(std::string_view err_class, std::string detail) {
  return std::unexpected(AnalyzeCallError{std::string(err_class), std::move(detail)});
}

}  // namespace

AnalyzeOutcome analyze_outcome_of(const http::HttpResult& result) {
  if (!result) {
    const http::HttpError& error = result.error();
    switch (error.kind) {
      case http::HttpErrorKind::Timeout:
        return fail("http_timeout", error.message);
      case http::HttpErrorKind::Connect:
        return fail("http_connect", error.message);
      case http::HttpErrorKind::Body:
        return fail("bad_response", error.message);
      // Both kinds leave the switch for the shared "other" below. There is no default label, so a
      // compiler can warn when a new kind is not handled.
      case http::HttpErrorKind::Request:
      case http::HttpErrorKind::Status:
        break;
    }
    return fail("other", error.message);
  }
  // The status is tested before the body is read: a 500 with a well-formed JSON body still ends as
  // "status=500".
  if (!result->is_success()) {
    return fail("http_status", fmt::format("status={}", result->status));
  }
  auto response = read_analyze_response(result->body);
  if (!response) {
    return fail("bad_response", std::move(response.error()));
  }
  return std::move(*response);
}

boost::asio::awaitable<AnalyzeOutcome> call_analyze(boost::asio::any_io_executor executor,
                                                    const http::ProxyCredentials& credentials,
                                                    std::string voice_base_url, AnalyzeRequest request) {
  http::HttpClientOptions options;
  options.default_timeout = kAnalyzeTimeout;
  auto client = http::HttpClient::create(std::move(executor), std::move(options));
  if (!client) {
    co_return fail("build_client", std::move(client.error()));
  }
  // A base ending in "/v1/" gives "/v1/auto-dictionary/analyze", with no double slash.
  const std::string url = fmt::format("{}/auto-dictionary/analyze", without_trailing_slashes(voice_base_url));
  http::HttpRequest post = http::HttpRequest::post(url, common::json::dump(to_json(request)), "application/json")
                               .with_timeout(kAnalyzeTimeout);
  post = credentials.with_voice_token(std::move(post), url);
  const http::HttpResult result = co_await client->send(std::move(post));
  co_return analyze_outcome_of(result);
}

}  // namespace talvoro::core::auto_dict_analyze_client
