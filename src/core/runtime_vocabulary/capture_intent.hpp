/*
 * Ties each role-capture intent to the press type of the task it starts, and gives the intents
 * their text forms.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "common/enum_words.hpp"
#include "core/domain_models/press_type.hpp"

namespace talvoro::core {

// What a role-capture trigger asks for.
enum class CaptureIntent : std::uint8_t { Speak = 0, Ask = 1, Translate = 2 };

// The kind of task a role capture starts.
constexpr PressType press_type_for(CaptureIntent intent) {
  // Speak leaves the switch and shares the final return, so a value outside the enumeration also
  // becomes Short.
  switch (intent) {
    case CaptureIntent::Ask:
      return PressType::HelpMeDo;
    case CaptureIntent::Translate:
      return PressType::Translation;
    case CaptureIntent::Speak:
      break;
  }
  return PressType::Short;
}

}  // namespace talvoro::core

template <>
struct talvoro::common::EnumWords<talvoro::core::CaptureIntent> {
  // Both lists follow the enumerator values 0 to 2, so a new intent needs an entry at the same
  // position in each.
  static constexpr std::array<std::string_view, 3> words{"speak", "ask", "translate"};
  static constexpr std::array<std::string_view, 3> names{"Speak", "Ask", "Translate"};
};
