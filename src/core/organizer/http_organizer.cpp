/*
 * Sends a rewrite request over HTTP and turns the reply into an organize result, with at most one
 * retry. Each attempt posts the request and has its outcome sorted into an answer or an error
 * marked as retryable or not. The retry logic acts on that mark, and also on answers that carry
 * certain error codes: such an answer is kept in reserve while a second attempt runs. Error texts
 * start with an ERR_LLM code, except those handed over from the reply conversion, which pass
 * through unchanged.
 */
#include "core/organizer/http_organizer.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "common/json.hpp"
#include "common/log.hpp"
#include "core/organizer/rewrite_response.hpp"
#include "core/proxy_route/proxy_route.hpp"

namespace talvoro::core {
namespace {

using AttemptError = HttpOrganizer::AttemptError;

std::unexpected<AttemptError> fail(std::string text, bool retryable) {
  return std::unexpected(AttemptError{std::move(text), retryable});
}

std::unexpected<AttemptError> parse_failure(std::string_view description) {
  return fail(fmt::format("ERR_LLM_002: 响应解析失败: {}", description), false);
}

// Only 5xx counts as worth a retry: 503 is tried again, 404 is not. The text gives the size of the
// body, never its content.
std::unexpected<AttemptError> upstream_failure(unsigned status, std::size_t payload_len) {
  return fail(fmt::format("ERR_LLM_003: /rewrite upstream failure: status={}, payload_len={}", status, payload_len),
              status >= 500 && status <= 599);
}

void log_success(const RewriteResponse& reply, const LlmOrganizeResponse& converted) {
  common::log::write(
      "[organizer] 整理完成: provider={}, version={}, profile={}, duration={}ms, text_len={}, fallback={}, "
      "output_kind={}, has_card={}",
      converted.provider, converted.prompt_version, reply.prompt_profile.value_or("unknown"),
      reply.duration_ms.value_or(0), converted.text.size(), reply.fallback_kind.has_value(),
      converted.output_kind.value_or("none"), converted.result_card.has_value());
}

}  // namespace

namespace organizer {

// Works on a finished result without any I/O of its own; timeout_ms serves only for the error
// text.
HttpOrganizer::AttemptResult attempt_outcome(const http::HttpResult& result, std::uint64_t timeout_ms) {
  if (!result) {
    const http::HttpError& error = result.error();
    const bool head_arrived = error.status.has_value();
    // Once a status has arrived, it decides and not the transport error: a 502 with a broken body
    // is an upstream failure and retryable, while a 200 whose body times out is a parse failure
    // and final.
    if (head_arrived && (error.kind == http::HttpErrorKind::Body || error.kind == http::HttpErrorKind::Timeout)) {
      // The body could not be read in full (time may have run out while reading it).
      const unsigned status = *error.status;
      if (status < 200 || status > 299) {
        return upstream_failure(status, 0);
      }
      return parse_failure(error.kind == http::HttpErrorKind::Timeout ? "reading the reply body timed out"
                                                                       : "the reply body could not be read");
    }
    // Of the errors left here, a timeout or a failed connection may pass, so both are retryable;
    // the rest end in the general text below and are final.
    switch (error.kind) {
      case http::HttpErrorKind::Timeout:
        return fail(fmt::format("ERR_LLM_001: /rewrite 请求超时 ({}ms)", timeout_ms), true);
      case http::HttpErrorKind::Connect:
        return fail("ERR_LLM_003: 代理服务不可达", true);
      case http::HttpErrorKind::Request:
      case http::HttpErrorKind::Status:
      case http::HttpErrorKind::Body:
        break;
    }
    return fail(fmt::format("ERR_LLM_003: /rewrite 请求失败: {}", error.message), false);
  }
  const http::HttpResponse& response = *result;
  if (!response.is_success()) {
    return upstream_failure(response.status, response.body.size());  // the body itself is never shown
  }
  auto reply = organizer::read_rewrite_response(response.body);
  if (!reply) {
    return parse_failure(reply.error());
  }
  // A fallback is only logged; the reply still goes through the conversion and can count as a
  // success.
  if (reply->fallback_kind) {
    common::log::write("[organizer] LLM product fallback: fallback_kind_present={}, error_code_present={}", true,
                       reply->error_code.has_value());
  }
  auto converted = organizer::convert_rewrite_to_organize(*reply);
  if (!converted) {
    return fail(std::move(converted.error()), false);
  }
  // Must come before the return, which moves the contents out of *converted.
  log_success(*reply, *converted);
  return std::move(*converted);
}

// True for answers that arrived properly but report ERR_LLM_001 or ERR_LLM_003, the codes this
// code also uses for timeouts and for an unreachable or failing service.
bool is_reserve_answer(const LlmOrganizeResponse& response) {
  return response.error_code == "ERR_LLM_001" || response.error_code == "ERR_LLM_003";
}

}  // namespace organizer

HttpOrganizer::HttpOrganizer(http::HttpClient client, std::shared_ptr<const http::ProxyCredentials> credentials,
                             common::Timers& timers)
    : client_(std::move(client)), credentials_(std::move(credentials)), timers_(timers) {}

boost::asio::awaitable<OrganizeResult> HttpOrganizer::organize(RewriteIntent request, std::string base_url) {
  // Computed in its own statement because the request is moved in the next one.
  const std::uint64_t timeout_ms = organizer::rewrite_timeout_ms(request);
  co_return co_await organize_with_timeout(std::move(request), std::move(base_url), timeout_ms, true);
}

// With retry_allowed false, the first outcome is returned as it is, whether answer or error.
boost::asio::awaitable<OrganizeResult> HttpOrganizer::organize_with_timeout(RewriteIntent request,
                                                                            std::string base_url,
                                                                            std::uint64_t timeout_ms,
                                                                            bool retry_allowed) {
  AttemptResult first = co_await organize_attempt(request, base_url, timeout_ms);
  std::optional<LlmOrganizeResponse> reserve;
  if (first) {
    if (!retry_allowed || !organizer::is_reserve_answer(*first)) {
      co_return std::move(*first);
    }
    // Kept so that a failing second attempt cannot make the result worse than the first one was.
    reserve = std::move(*first);
  } else if (!retry_allowed || !first.error().retryable) {
    co_return std::unexpected(std::move(first.error().text));
  }

  // The retry never gets less time than the first attempt, and at least kRetryMinTimeoutMs.
  const std::uint64_t retry_timeout_ms = std::max(timeout_ms, kRetryMinTimeoutMs);
  common::log::write("[organizer] /rewrite 重试 attempt={} timeout_ms={}", 2, retry_timeout_ms);
  co_await timers_.sleep_for(kRetryPause);
  AttemptResult second = co_await organize_attempt(request, base_url, retry_timeout_ms);
  // The second answer is taken even if it is itself a reserve answer, as no third attempt follows.
  if (second) {
    co_return std::move(*second);
  }
  if (reserve) {
    co_return std::move(*reserve);
  }
  // Reached when both attempts failed; the caller sees the second error, and the first is dropped.
  co_return std::unexpected(std::move(second.error().text));
}

// `request` and `base_url` are not copied, so they must outlive the suspended send.
// organize_with_timeout ensures this by holding both by value while it awaits, and it needs them
// intact for the second attempt.
boost::asio::awaitable<HttpOrganizer::AttemptResult> HttpOrganizer::organize_attempt(const RewriteIntent& request,
                                                                                     std::string_view base_url,
                                                                                     std::uint64_t timeout_ms) const {
  const std::string url = fmt::format("{}/rewrite", without_trailing_slashes(base_url));
  http::HttpRequest post = http::HttpRequest::post(url, common::json::dump(to_json(request)), "application/json")
                               .with_timeout(std::chrono::milliseconds(timeout_ms));
  post = credentials_->with_voice_token(std::move(post), url);
  const http::HttpResult result = co_await client_.send(std::move(post));
  co_return organizer::attempt_outcome(result, timeout_ms);
}

}  // namespace talvoro::core
