#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "common/enum_words.hpp"
#include "core/input_bindings/keyboard_key.hpp"

namespace talvoro::core {

// What a trigger asks for. Undo and send bindings are kept and checked, but no trigger of this
// platform acts on them.
enum class LogicalRole : std::uint8_t { Speak, Ask, Translate, Undo, Send };

enum class MouseButton : std::uint8_t { XButton1, XButton2, Middle };

// A key, or a key held while a second one is pressed.
struct KeyChord {
  KeyboardKey primary = KeyboardKey::RightAlt;
  std::optional<KeyboardKey> secondary{};

  bool operator==(const KeyChord&) const = default;
};

struct HardwareButton {
  std::uint8_t id = 0;

  bool operator==(const HardwareButton&) const = default;
};

// One physical input: a keyboard chord, a mouse button or a hardware button. Equal only when the kind
// and the contents are equal.
struct PhysicalInput {
  std::variant<KeyChord, MouseButton, HardwareButton> value;

  static PhysicalInput keyboard(KeyboardKey primary, std::optional<KeyboardKey> secondary = std::nullopt) {
    return PhysicalInput{KeyChord{primary, secondary}};
  }
  static PhysicalInput mouse(MouseButton button) { return PhysicalInput{button}; }
  static PhysicalInput hardware(std::uint8_t id) { return PhysicalInput{HardwareButton{id}}; }

  // The chord of a keyboard input, nullptr for the other kinds.
  const KeyChord* chord() const { return std::get_if<KeyChord>(&value); }

  bool operator==(const PhysicalInput&) const = default;
};

struct Binding {
  PhysicalInput input;
  LogicalRole role = LogicalRole::Speak;

  bool operator==(const Binding&) const = default;
};

}  // namespace talvoro::core

template <>
struct talvoro::common::EnumWords<talvoro::core::LogicalRole> {
  static constexpr std::array<std::string_view, 5> words{"speak", "ask", "translate", "undo", "send"};
  static constexpr std::array<std::string_view, 5> names{"Speak", "Ask", "Translate", "Undo", "Send"};
};

template <>
struct talvoro::common::EnumWords<talvoro::core::MouseButton> {
  static constexpr std::array<std::string_view, 3> words{"x_button1", "x_button2", "middle"};
  static constexpr std::array<std::string_view, 3> names{"XButton1", "XButton2", "Middle"};
};
