/*
 * Turns a reply body into the runtime's response in two stages, and picks the time limit for a
 * request. `read_rewrite_response` checks types and stops at the first failure;
 * `convert_rewrite_to_organize` then takes that result over, demands a text, fills in defaults and
 * decides whether the card survives. Both report failure as a text in the `std::expected`.
 * `rewrite_timeout_ms` is independent of them and looks only at the request.
 */
#include "core/organizer/rewrite_response.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "common/ascii.hpp"
#include "common/json_record.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"

namespace talvoro::core::organizer {
namespace {

using common::json::Json;

// The same ten keys that `read_rewrite_response` looks up: eight texts, `duration_ms` and
// `result_card`. Keep the two in step when a key is added.
constexpr std::array<std::string_view, 10> kFields{"text",           "provider",        "prompt_version", "duration_ms",
                                                   "fallback_kind",  "fallback_reason", "error_code",     "prompt_profile",
                                                   "output_kind",    "result_card"};

// Takes the field name and the expected type but not the value found, so no reply content can slip
// into the message.
std::string field_type_error(std::string_view name, std::string_view expected) {
  return fmt::format("invalid type for field `{}`: expected {}", name, expected);
}

// Folds a missing key and an explicit null into nullptr. The pointer refers into `object`, so it
// is good only while that object lives unchanged.
const Json* present(const Json& object, std::string_view name) {
  const auto found = object.find(name);
  if (found == object.end() || found->is_null()) {
    return nullptr;
  }
  return &*found;
}

// The card reader's own type errors quote the offending value; only a missing key is passed on as it is.
std::expected<ResultCardLongOrganize, std::string> read_card(const Json& value) {
  if (!value.is_object()) {
    return std::unexpected(field_type_error("result_card", "an object"));
  }
  auto card = read_result_card_long_organize(value);
  if (!card) {
    if (card.error().reason == ResultCardReadError::Reason::MissingField) {
      return std::unexpected(fmt::format("result_card: {}", card.error().text));
    }
    return std::unexpected(std::string("invalid value for field `result_card`"));
  }
  return std::move(*card);
}

bool not_blank(std::string_view text) { return !common::utf8::trim(text).empty(); }

}  // namespace

std::expected<RewriteResponse, std::string> read_rewrite_response(std::string_view body) {
  auto parsed = common::json::parse_record(body, kFields);
  if (!parsed) {
    return std::unexpected(std::move(parsed.error()));
  }
  const Json& object = *parsed;
  if (!object.is_object()) {
    return std::unexpected(std::string("invalid type: expected struct RewriteResponse"));
  }

  RewriteResponse response;
  // Pairs each text key with the member it fills, so one loop applies the same type check to all
  // of them; a new text key needs a row here.
  const std::pair<std::string_view, std::optional<std::string>*> texts[] = {
      {"text", &response.text},
      {"provider", &response.provider},
      {"prompt_version", &response.prompt_version},
      {"fallback_kind", &response.fallback_kind},
      {"fallback_reason", &response.fallback_reason},
      {"error_code", &response.error_code},
      {"prompt_profile", &response.prompt_profile},
      {"output_kind", &response.output_kind},
  };
  for (const auto& [name, target] : texts) {
    if (const Json* value = present(object, name)) {
      if (!value->is_string()) {
        return std::unexpected(field_type_error(name, "a string"));
      }
      *target = value->get<std::string>();
    }
  }
  if (const Json* duration = present(object, "duration_ms")) {
    // The parser stores whole numbers without a sign as unsigned, so -5, 12.0 and "12" all fail
    // here while 0 passes.
    if (!duration->is_number_unsigned()) {
      return std::unexpected(field_type_error("duration_ms", "a non-negative integer"));
    }
    response.duration_ms = duration->get<std::uint64_t>();
  }
  if (const Json* card = present(object, "result_card")) {
    auto read = read_card(*card);
    if (!read) {
      return std::unexpected(std::move(read.error()));
    }
    response.result_card = std::move(*read);
  }
  return response;
}

// The kind must match exactly. An outline of "", " " and "a" passes because one entry has content;
// an empty outline fails, since `any_of` over nothing is false.
bool is_valid_long_organize_card(const ResultCardLongOrganize& card) {
  return card.card_kind == "long_organize" && not_blank(card.body) &&
         std::any_of(card.outline.begin(), card.outline.end(), [](const std::string& item) { return not_blank(item); });
}

std::expected<LlmOrganizeResponse, std::string> convert_rewrite_to_organize(RewriteResponse response) {
  if (!response.text || response.text->empty()) {
    return std::unexpected(fmt::format("{}: {}", kEmptyReplyCode, kEmptyReplyMessage));
  }
  LlmOrganizeResponse out;
  out.text = std::move(*response.text);
  out.provider = response.provider.value_or("unknown");
  out.prompt_version = response.prompt_version.value_or("unknown");
  out.fallback_kind = std::move(response.fallback_kind);
  out.error_code = std::move(response.error_code);
  // An absent kind compares unequal to "card" and takes the else branch. There the kind is passed
  // on as it came, and a card sent along with it is dropped because `out.result_card` is left
  // unset.
  if (response.output_kind == "card") {
    if (response.result_card && is_valid_long_organize_card(*response.result_card)) {
      out.output_kind = "card";
      out.result_card = std::move(response.result_card);
    } else {
      // Logs only whether a card came: true means it was present but not valid, false that there
      // was none. Its content stays out of the log.
      common::log::write("[organizer] output_kind=card 但 result_card 缺/不合法（present={}），降级为 text 注入",
                         response.result_card.has_value());
      out.output_kind = "text";
    }
  } else {
    out.output_kind = std::move(response.output_kind);
  }
  return out;
}

// The first matching rule wins: translation, then a language other than Chinese, then the length
// of the text.
std::uint64_t rewrite_timeout_ms(const RewriteIntent& request) {
  if (request.task_type == "translation") {
    const std::size_t chars = common::utf8::char_count(common::utf8::trim(request.raw_asr));
    // Both limits are inclusive: 1200 characters give 8500 ms, 1201 give 20500 and 4001 give
    // 40500.
    if (chars <= 1200) {
      return 8500;
    }
    return chars <= 4000 ? 20500 : 40500;
  }
  if (request.input_language) {
    const std::string_view language = common::utf8::trim(*request.input_language);
    // Only the first two letters count, in either case, so "zh", "ZH-CN" and "zh-Hans" are Chinese
    // and go on to the length steps, as does a blank language. "en" gets the flat 8500 ms.
    const bool chinese = language.size() >= 2 && common::ascii::to_lower(language.substr(0, 2)) == "zh";
    if (!language.empty() && !chinese) {
      return 8500;
    }
  }
  // The length is taken from the text the service starts from, or from the raw input when that is
  // blank; with both blank it is 0 and the limit 3000 ms.
  std::string_view basis = common::utf8::trim(request.base_result);
  if (basis.empty()) {
    basis = common::utf8::trim(request.raw_asr);
  }
  const std::size_t chars = common::utf8::char_count(basis);
  // Each bound belongs to the step above it: 13 characters give 3000 ms, 14 give 4300, 80 give
  // 5000, 300 give 9000 and 1200 give 13000.
  if (chars < 14) {
    return 3000;
  }
  if (chars < 80) {
    return 4300;
  }
  if (chars < 300) {
    return 5000;
  }
  return chars < 1200 ? 9000 : 13000;
}

}  // namespace talvoro::core::organizer
