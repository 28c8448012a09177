#pragma once

// The reply of "/rewrite", how it is read, and how it becomes the runtime's `LlmOrganizeResponse`.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/domain_models/result_card_long_organize.hpp"
#include "core/organizer/llm_organize_response.hpp"
#include "core/organizer/rewrite_intent.hpp"

namespace talvoro::core {

// Every key is optional; absent and null both read as absent.
struct RewriteResponse {
  std::optional<std::string> text{};
  std::optional<std::string> provider{};
  std::optional<std::string> prompt_version{};
  std::optional<std::uint64_t> duration_ms{};  // logged only
  std::optional<std::string> fallback_kind{};
  std::optional<std::string> fallback_reason{};  // not used
  std::optional<std::string> error_code{};
  std::optional<std::string> prompt_profile{};  // logged only
  std::optional<std::string> output_kind{};
  std::optional<ResultCardLongOrganize> result_card{};

  bool operator==(const RewriteResponse&) const = default;
};

namespace organizer {

// The code and message of a reply without text, the rewrite's "empty reply" failure.
inline constexpr std::string_view kEmptyReplyCode = "ERR_LLM_002";
inline constexpr std::string_view kEmptyReplyMessage = "/rewrite 返回空文本";

// Reads a reply body strictly: an object whose listed keys have their types (`duration_ms` a
// non-negative integer, `result_card` a card with its required keys); unknown keys are ignored; a key
// given twice in any object of the reply, the card's included, fails. The error names the failure, a field or a byte offset and never quotes the
// reply, which holds the user's own words.
std::expected<RewriteResponse, std::string> read_rewrite_response(std::string_view body);

// The reply as the runtime uses it; fails with "ERR_LLM_002: /rewrite 返回空文本" when the text is absent
// or empty. A card is kept only with `output_kind` "card" and a valid long-organize card; a "card" reply
// without one is downgraded to "text" (and logged).
std::expected<LlmOrganizeResponse, std::string> convert_rewrite_to_organize(RewriteResponse response);

// Whether a card may be shown: kind "long_organize", a body and at least one outline entry not blank.
bool is_valid_long_organize_card(const ResultCardLongOrganize& card);

// The time limit of one rewrite, by task type, input language and length.
std::uint64_t rewrite_timeout_ms(const RewriteIntent& request);

}  // namespace organizer

}  // namespace talvoro::core
