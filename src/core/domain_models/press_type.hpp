#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "common/enum_words.hpp"

namespace talvoro::core {

// The kind of a task.
enum class PressType : std::uint8_t { Short = 0, Long = 1, HelpMeDo = 2, Translation = 3 };

// What the pages are told while a recording started by the main key or the third key has not yet
// settled its press type.
inline constexpr std::string_view kPendingPressTypeWord = "pending";

}  // namespace talvoro::core

template <>
struct talvoro::common::EnumWords<talvoro::core::PressType> {
  static constexpr std::array<std::string_view, 4> words{"short", "long", "help_me_do", "translation"};
  static constexpr std::array<std::string_view, 4> names{"Short", "Long", "HelpMeDo", "Translation"};
};
