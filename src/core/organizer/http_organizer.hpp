#pragma once

// The rewrite client over the program's HTTP client: one POST to "{base}/rewrite" per attempt, with the
// voice token headers and one deadline over the whole exchange, and at most one retry.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "common/async_runtime/timers.hpp"
#include "core/http_client/http_client.hpp"
#include "core/http_client/proxy_credentials.hpp"
#include "core/organizer/organizer.hpp"

namespace talvoro::core {

class HttpOrganizer final : public Organizer {
 public:
  // The pause before the second attempt, and the least time limit that attempt gets.
  static constexpr std::chrono::milliseconds kRetryPause{150};
  static constexpr std::uint64_t kRetryMinTimeoutMs = 8000;

  // A failed attempt, and whether a retry may follow it.
  struct AttemptError {
    std::string text;
    bool retryable = false;

    bool operator==(const AttemptError&) const = default;
  };
  using AttemptResult = std::expected<LlmOrganizeResponse, AttemptError>;

  // `client` is shared with the rest of the program; `timers` makes the pause before a retry.
  HttpOrganizer(http::HttpClient client, std::shared_ptr<const http::ProxyCredentials> credentials,
                common::Timers& timers = common::steady_timers());

  boost::asio::awaitable<OrganizeResult> organize(RewriteIntent request, std::string base_url) override;
  boost::asio::awaitable<OrganizeResult> organize_with_timeout(RewriteIntent request, std::string base_url,
                                                               std::uint64_t timeout_ms, bool retry_allowed) override;

  // One exchange with the time limit `timeout_ms`; never throws.
  boost::asio::awaitable<AttemptResult> organize_attempt(const RewriteIntent& request, std::string_view base_url,
                                                         std::uint64_t timeout_ms) const;

 private:
  http::HttpClient client_;
  std::shared_ptr<const http::ProxyCredentials> credentials_;
  common::Timers& timers_;
};

namespace organizer {

// The outcome of one attempt from what the HTTP client answered; `timeout_ms` fills the timeout text.
HttpOrganizer::AttemptResult attempt_outcome(const http::HttpResult& result, std::uint64_t timeout_ms);

// Whether a successful reply is the service's own fallback, worth one more try.
bool is_reserve_answer(const LlmOrganizeResponse& response);

}  // namespace organizer

}  // namespace talvoro::core
