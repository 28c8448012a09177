/*
 * Decides from the character count first and compares texts only when the count is unknown, since
 * a known count settles the question alone.
 */
#include "platform/input_context_filter/input_context_filter.hpp"

namespace talvoro::platform {
namespace {

// Strips only the ends, and only line breaks: "\nName\r\n" becomes "Name", while spaces and inner
// breaks stay. The result views the caller's text, which must outlive it.
std::string_view trim_line_breaks(std::string_view text) {
  const auto is_break = [](char c) { return c == '\r' || c == '\n'; };
  while (!text.empty() && is_break(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_break(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

std::optional<PlaceholderFilterReason> placeholder_filter_reason(CharacterCountState count,
                                                                 std::optional<std::string_view> placeholder,
                                                                 std::string_view value) {
  switch (count) {
    case CharacterCountState::Zero:
      return PlaceholderFilterReason::LogicalValueEmpty;
    case CharacterCountState::Unknown:
      if (placeholder && !placeholder->empty() && trim_line_breaks(*placeholder) == trim_line_breaks(value)) {
        return PlaceholderFilterReason::ExplicitPlaceholderMatch;
      }
      return std::nullopt;
    case CharacterCountState::Positive:
      return std::nullopt;
  }
  // Reached only for a count outside the enumerators, which filters nothing.
  return std::nullopt;
}

}  // namespace talvoro::platform
