/*
 * Turns the error text of a recognition into a code and tells whether a code is one of the silent
 * ones. A bracketed code in the text wins; otherwise groups of words are tried in a fixed order
 * and the first match decides. No state is kept between calls.
 */
#include "app/runtime/asr_error_classes.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "common/ascii.hpp"

namespace talvoro::app {
namespace {

// Counted without the brackets: "[ERR_A_1]" holds 7 characters and is passed over, "[ERR_AB_1]"
// holds 8 and is taken.
constexpr std::size_t kMinBracketedCodeLength = 8;

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  return std::ranges::any_of(needles, [text](std::string_view needle) { return text.contains(needle); });
}

}  // namespace

std::string classify_asr_error(std::string_view error) {
  // Only the first "[ERR_" is looked at; when it is unclosed or too short, the words decide.
  if (const std::size_t open = error.find("[ERR_"); open != std::string_view::npos) {
    if (const std::size_t close = error.find(']', open); close != std::string_view::npos) {
      const std::string_view inside = error.substr(open + 1, close - open - 1);
      if (inside.size() >= kMinBracketedCodeLength) {
        return std::string(inside);
      }
    }
  }
  const std::string lower = common::ascii::to_lower(error);
  // The order matters: "connect timeout" gives ERR_ASR_001, because this group is asked before
  // "connect".
  if (contains_any(lower, {"timeout", "超时"})) {
    return "ERR_ASR_001";
  }
  if (contains_any(lower, {"connect", "unavailable", "dns", "network"})) {
    return "ERR_ASR_003";
  }
  if (contains_any(lower, {"401", "403", "unauthorized", "forbidden"})) {
    return "ERR_SEC_001";
  }
  return "ERR_ASR_008";
}

bool is_silent_no_speech_code(std::string_view code) {
  // None of the word-derived codes is listed, so for a classified error only a bracketed code can
  // lead to silence.
  static constexpr std::array<std::string_view, 5> kSilentCodes{"ERR_ASR_002", "ERR_ASR_004", "ERR_ASR_006",
                                                                "ERR_AUD_001", "ERR_AUD_002"};
  return std::ranges::find(kSilentCodes, code) != kSilentCodes.end();
}

}  // namespace talvoro::app
