#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "common/enum_words.hpp"

namespace talvoro::core {

// The rewrite style requested from the rewrite service; also a preference.
enum class StyleId : std::uint8_t { Standard = 0, Humor = 1, SichuanLight = 2, HighEq = 3, SpicyRoastLight = 4 };

// The requested length of a rewrite; also a preference.
enum class LengthHint : std::uint8_t { Short = 0, Normal = 1, Expand = 2 };

// Exact, case-sensitive word match; anything else is the default.
StyleId style_from_str_or_default(std::string_view text);
LengthHint length_hint_from_str_or_default(std::string_view text);

}  // namespace talvoro::core

template <>
struct talvoro::common::EnumWords<talvoro::core::StyleId> {
  static constexpr std::array<std::string_view, 5> words{"standard", "humor", "sichuan_light", "high_eq",
                                                         "spicy_roast_light"};
  static constexpr std::array<std::string_view, 5> names{"Standard", "Humor", "SichuanLight", "HighEq",
                                                         "SpicyRoastLight"};
};

template <>
struct talvoro::common::EnumWords<talvoro::core::LengthHint> {
  static constexpr std::array<std::string_view, 3> words{"short", "normal", "expand"};
  static constexpr std::array<std::string_view, 3> names{"Short", "Normal", "Expand"};
};
