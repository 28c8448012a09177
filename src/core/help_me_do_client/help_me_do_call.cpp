/*
 * Sends one help-me-do request as a JSON POST and hands the result to `outcome_of_call`. The time
 * limit is worked out first, because the client, the request and the reading of the outcome all
 * use it.
 */
#include "core/help_me_do_client/help_me_do_call.hpp"

#include <utility>

#include <fmt/format.h>

#include "common/json.hpp"
#include "core/http_client/http_client.hpp"
#include "core/proxy_route/proxy_route.hpp"

namespace talvoro::core::help_me_do_client {

// `credentials` is only referenced, so it must stay alive until the coroutine has added the token;
// the base URL and request are held by value.
boost::asio::awaitable<HelpMeDoOutcome> call_help_me_do(boost::asio::any_io_executor executor,
                                                        const http::ProxyCredentials& credentials,
                                                        std::string voice_base_url, HelpMeDoRequest request) {
  const std::chrono::seconds limit = request_time_limit(request.instruction);
  http::HttpClientOptions options;
  options.default_timeout = limit;
  auto client = http::HttpClient::create(std::move(executor), std::move(options));
  if (!client) {
    co_return std::unexpected(client_build_error(client.error()));
  }
  // Trailing slashes are removed so that a base ending in one does not produce a double slash
  // before the path.
  const std::string url = fmt::format("{}/help-me-do", without_trailing_slashes(voice_base_url));
  http::HttpRequest post =
      http::HttpRequest::post(url, common::json::dump(to_json(request)), "application/json").with_timeout(limit);
  post = credentials.with_voice_token(std::move(post), url);
  const http::HttpResult result = co_await client->send(std::move(post));
  co_return outcome_of_call(result, limit);
}

}  // namespace talvoro::core::help_me_do_client
