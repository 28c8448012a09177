#pragma once

// Whether what a text field reports as its value is really its placeholder, so that context reads
// treat the field as empty.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/enum_words.hpp"

namespace talvoro::platform {

enum class PlaceholderFilterReason : std::uint8_t {
  LogicalValueEmpty = 0,         // the element counts zero characters although its value shows text
  ExplicitPlaceholderMatch = 1,  // the value equals the element's placeholder
};

// What the element said about its character count.
enum class CharacterCountState : std::uint8_t { Unknown, Zero, Positive };

// For a non-empty value: a zero count filters; an unknown count filters when the value equals a
// non-empty placeholder once both lose their leading and trailing carriage returns and line feeds;
// a positive count never filters.
std::optional<PlaceholderFilterReason> placeholder_filter_reason(CharacterCountState count,
                                                                 std::optional<std::string_view> placeholder,
                                                                 std::string_view value);

}  // namespace talvoro::platform

template <>
struct talvoro::common::EnumWords<talvoro::platform::PlaceholderFilterReason> {
  static constexpr std::array<std::string_view, 2> words{"logical_value_empty", "explicit_placeholder_match"};
  static constexpr std::array<std::string_view, 2> names{"LogicalValueEmpty", "ExplicitPlaceholderMatch"};
};
