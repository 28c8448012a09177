/*
 * Sends one POST without setting a body and turns whatever comes back into a single closing log
 * line. The coroutine builds the address, adds the voice-token headers when credentials are
 * present, and times the send by the injected clock. A reply with any HTTP status counts as done;
 * the error is sorted into a class just when no status is known.
 */
#include "core/asr_orchestrator/rewrite_prewarm.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "common/log.hpp"
#include "core/proxy_route/proxy_route.hpp"

namespace talvoro::core {
namespace log = common::log;

namespace {

// The timeout test comes first, so an error that reports both kinds is logged as "timeout".
std::string_view failure_class(const http::HttpError& error) {
  if (error.is_timeout()) {
    return "timeout";
  }
  if (error.is_connect()) {
    return "connect";
  }
  return "other";
}

}  // namespace

// A base ending in "/api//" gives "/api/rewrite/prewarm", without doubled slashes.
std::string rewrite_prewarm_url(std::string_view base_url) {
  return fmt::format("{}/rewrite/prewarm", without_trailing_slashes(base_url));
}

boost::asio::awaitable<void> run_rewrite_prewarm(RewritePrewarm prewarm, std::string base_url, std::string trace_id) {
  const std::string url = rewrite_prewarm_url(base_url);
  log::write("[rewrite-prewarm] triggered by first partial trace={}", trace_id);
  const auto started = prewarm.clock->steady_now();

  http::HttpRequest request;
  request.method = http::HttpMethod::Post;
  request.url = url;
  request.with_timeout(prewarm.timeout);
  if (prewarm.credentials) {
    request = prewarm.credentials->with_voice_token(std::move(request), url);
  }
  const auto sent = co_await prewarm.client.send(std::move(request));

  const auto elapsed_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(prewarm.clock->steady_now() - started).count();
  // Any answer counts, also one whose body then failed to arrive: the body is never used.
  const std::optional<unsigned> status = sent ? std::optional<unsigned>(sent->status) : sent.error().status;
  // Without a status, `sent` must hold an error, so reading `sent.error()` in the else branch is
  // valid.
  if (status) {
    log::write("[rewrite-prewarm] done trace={} status={} elapsed_ms={}", trace_id, *status, elapsed_ms);
  } else {
    log::write("[rewrite-prewarm] failed trace={} elapsed_ms={} class={}", trace_id, elapsed_ms,
               failure_class(sent.error()));
  }
}

}  // namespace talvoro::core
