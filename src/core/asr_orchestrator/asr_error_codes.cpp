/*
 * Recognises registered error codes and reduces untrusted text to such a code or a fixed label.
 * Exact matching and searching inside longer text share the same prefixes and digit test. The
 * hard-error test is separate: it compares against a fixed list without trimming.
 */
#include "core/asr_orchestrator/asr_error_codes.hpp"

#include <algorithm>
#include <array>

#include "common/utf8.hpp"
#include "core/asr_orchestrator/asr_orchestrator.hpp"

namespace talvoro::core {
namespace {

constexpr std::array<std::string_view, 2> kCodePrefixes{"ERR_ASR_", "ERR_SEC_"};
// Both prefixes must have exactly this length, because the digit test and the cut-out code are
// positioned by it.
constexpr std::size_t kPrefixLength = 8;
constexpr std::size_t kCodeLength = kPrefixLength + 3;

constexpr std::array<std::string_view, 7> kHardCodes{"ERR_SEC_001", "ERR_ASR_002", "ERR_ASR_005", "ERR_ASR_006",
                                                     "ERR_ASR_007", "ERR_ASR_010", "ERR_ASR_011"};

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool three_digits_at(std::string_view text, std::size_t offset) {
  // The size test comes first so that the iterators are not moved past the end of a short text.
  return text.size() >= offset + 3 &&
         std::all_of(text.begin() + static_cast<std::ptrdiff_t>(offset),
                     text.begin() + static_cast<std::ptrdiff_t>(offset + 3), is_ascii_digit);
}

}  // namespace

bool AsrOrchestrator::is_hard_error(std::string_view code) {
  return std::ranges::find(kHardCodes, code) != kHardCodes.end();
}

bool is_registered_error_code(std::string_view text) {
  return text.size() == kCodeLength &&
         std::ranges::any_of(kCodePrefixes, [&](std::string_view prefix) { return text.starts_with(prefix); }) &&
         three_digits_at(text, kPrefixLength);
}

std::optional<std::string> safe_registered_error_code(std::optional<std::string_view> text) {
  if (!text) {
    return std::nullopt;
  }
  const std::string_view trimmed = common::utf8::trim(*text);
  if (!is_registered_error_code(trimmed)) {
    return std::nullopt;
  }
  return std::string(trimmed);
}

std::string safe_stream_error_code_label(std::string_view text) {
  return safe_registered_error_code(text).value_or("unregistered");
}

std::string classify_error_code_label(std::string_view text) {
  // Prefix order outranks position: "ERR_SEC_001 ERR_ASR_002" yields ERR_ASR_002.
  for (const std::string_view prefix : kCodePrefixes) {
    const std::size_t found = text.find(prefix);
    // What follows the three digits is not checked, so "ERR_ASR_0091" yields ERR_ASR_009, although
    // is_registered_error_code refuses the longer text.
    if (found != std::string_view::npos && three_digits_at(text, found + kPrefixLength)) {
      return std::string(text.substr(found, kCodeLength));
    }
  }
  return "unknown";
}

}  // namespace talvoro::core
