/*
 * Builds three fixed binding lists through one helper, each call returning a fresh value. The
 * order within a list is part of the value, since comparing two lists is order-sensitive.
 */
#include "core/input_bindings/builtin_bindings.hpp"

namespace talvoro::core {
namespace {

using Key = KeyboardKey;

Binding bind(LogicalRole role, Key primary, std::optional<Key> secondary = std::nullopt) {
  return Binding{PhysicalInput::keyboard(primary, secondary), role};
}

// Every built-in set shares the undo chord.
Binding undo_binding() { return bind(LogicalRole::Undo, Key::RightCtrl, Key::ArrowLeft); }

}  // namespace

// Right alt is the primary of all three capture roles and never a second key, so the lists's key
// roles cannot conflict.
InputBindings default_input_bindings() {
  return InputBindings{{
      bind(LogicalRole::Speak, Key::RightAlt),
      bind(LogicalRole::Ask, Key::RightAlt, Key::RightCmd),
      bind(LogicalRole::Translate, Key::RightAlt, Key::RightShift),
      undo_binding(),
  }};
}

// Right ctrl may serve ask, translate and undo together because it is the primary in each.
InputBindings windows_right_scheme_bindings() {
  return InputBindings{{
      bind(LogicalRole::Speak, Key::RightAlt),
      bind(LogicalRole::Ask, Key::RightCtrl),
      bind(LogicalRole::Translate, Key::RightCtrl, Key::RightShift),
      undo_binding(),
  }};
}

InputBindings windows_left_scheme_bindings() {
  return InputBindings{{
      bind(LogicalRole::Speak, Key::LeftAlt),
      bind(LogicalRole::Ask, Key::LeftCtrl),
      bind(LogicalRole::Translate, Key::LeftCtrl, Key::LeftShift),
      undo_binding(),
  }};
}

}  // namespace talvoro::core
