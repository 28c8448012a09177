#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "common/enum_words.hpp"

namespace talvoro::core {

// The key tap's classification of an editing key after an insert. Delete, paste and typing travel in
// `AutoDictEditMutation`; the two Enter kinds become `AutoDictSendIntent`.
enum class AutoDictSignalKind : std::uint8_t { Delete = 0, Paste = 1, Typing = 2, Enter = 3, ModifiedEnter = 4 };

}  // namespace talvoro::core

template <>
struct talvoro::common::EnumWords<talvoro::core::AutoDictSignalKind> {
  static constexpr std::array<std::string_view, 5> words{"delete", "paste", "typing", "enter", "modified_enter"};
  static constexpr std::array<std::string_view, 5> names{"Delete", "Paste", "Typing", "Enter", "ModifiedEnter"};
};
