#pragma once

// The one table from trigger events of the global shortcuts to runtime commands.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/enum_words.hpp"
#include "core/runtime_vocabulary/runtime_command.hpp"

namespace talvoro::core {

enum class TriggerSourceKind : std::uint8_t { Keyboard, Mouse, ExternalHardware };

enum class TriggerEventKind : std::uint8_t {
  MainDown,
  MainUp,
  ThirdKeyDown,
  ThirdKeyUp,
  SendShortPress,
  SendLongPress,
  UndoShortPress,
};

// "primary_trigger_down", ..., "undo_draft"; "unassigned" for the send long press.
std::string_view trigger_label(TriggerEventKind kind);

namespace trigger_manager {

// Logs "[trigger] {source} {kind} -> {label}" and returns the command (none for the send long press).
std::optional<UserCommand> normalize_trigger_event(TriggerSourceKind source, TriggerEventKind kind);

}  // namespace trigger_manager
}  // namespace talvoro::core

template <>
struct talvoro::common::EnumWords<talvoro::core::TriggerSourceKind> {
  static constexpr std::array<std::string_view, 3> words{"keyboard", "mouse", "external_hardware"};
  static constexpr std::array<std::string_view, 3> names{"Keyboard", "Mouse", "ExternalHardware"};
};

template <>
struct talvoro::common::EnumWords<talvoro::core::TriggerEventKind> {
  static constexpr std::array<std::string_view, 7> words{"main_down",        "main_up",         "third_key_down",
                                                         "third_key_up",     "send_short_press", "send_long_press",
                                                         "undo_short_press"};
  static constexpr std::array<std::string_view, 7> names{"MainDown",       "MainUp",        "ThirdKeyDown",
                                                         "ThirdKeyUp",     "SendShortPress", "SendLongPress",
                                                         "UndoShortPress"};
};
