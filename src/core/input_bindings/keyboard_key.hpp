/*
 * Defines the keys a binding can name and gives each one two spellings: the lower-case word used
 * in JSON and the name used in error texts. The enum's numeric order ties these together, since
 * the tables run parallel to it and the binding rules compare keys as ranges. A new key therefore
 * needs an entry at the same position in the enum and in both tables.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "common/enum_words.hpp"

namespace talvoro::core {

// The keys a binding can name. Keep the order: the key sets of the binding rules are ranges of it.
enum class KeyboardKey : std::uint8_t {
  RightAlt, LeftAlt, RightCtrl, LeftCtrl, RightShift, LeftShift, ArrowLeft, ArrowRight, ArrowUp, ArrowDown,
  Space, Enter, Backspace, Tab, Escape, Delete, Insert, Home, End, PageUp, PageDown, Digit0, Digit1, Digit2,
  Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9, A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q,
  // F1 (57) to NumpadDecimal (96) is the range of keys that may trigger a capture alone, so a key
  // inserted inside it becomes a trigger too. F1 to F20 and the numpad keys are also ranges for
  // second keys.
  R, S, T, U, V, W, X, Y, Z, F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, F13, F14, F15, F16, F17, F18,
  F19, F20, F21, F22, F23, F24, CapsLock, Numpad0, Numpad1, Numpad2, Numpad3, Numpad4, Numpad5, Numpad6,
  // These last three lie outside the trigger range: right cmd is admitted by name, fn only through
  // its own scheme.
  Numpad7, Numpad8, Numpad9, NumpadAdd, NumpadSubtract, NumpadMultiply, NumpadDivide, NumpadDecimal, Fn,
  RightCmd, LeftCmd
};

}  // namespace talvoro::core

template <>
struct talvoro::common::EnumWords<talvoro::core::KeyboardKey> {
  // Stored preferences contain these words, so changing one makes older records with it
  // unreadable. A list shorter than 100 still compiles and leaves empty words at its end.
  static constexpr std::array<std::string_view, 100> words{
      "right_alt", "left_alt", "right_ctrl", "left_ctrl", "right_shift", "left_shift", "arrow_left",
      "arrow_right", "arrow_up", "arrow_down", "space", "enter", "backspace", "tab", "escape", "delete",
      "insert", "home", "end", "page_up", "page_down", "digit0", "digit1", "digit2", "digit3", "digit4",
      "digit5", "digit6", "digit7", "digit8", "digit9", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j",
      "k", "l", "m", "n", "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "f1", "f2", "f3", "f4",
      "f5", "f6", "f7", "f8", "f9", "f10", "f11", "f12", "f13", "f14", "f15", "f16", "f17", "f18", "f19",
      "f20", "f21", "f22", "f23", "f24", "caps_lock", "numpad0", "numpad1", "numpad2", "numpad3", "numpad4",
      "numpad5", "numpad6", "numpad7", "numpad8", "numpad9", "numpad_add", "numpad_subtract",
      "numpad_multiply", "numpad_divide", "numpad_decimal", "fn", "right_cmd", "left_cmd"};
  static constexpr std::array<std::string_view, 100> names{
      "RightAlt", "LeftAlt", "RightCtrl", "LeftCtrl", "RightShift", "LeftShift", "ArrowLeft", "ArrowRight",
      "ArrowUp", "ArrowDown", "Space", "Enter", "Backspace", "Tab", "Escape", "Delete", "Insert", "Home",
      "End", "PageUp", "PageDown", "Digit0", "Digit1", "Digit2", "Digit3", "Digit4", "Digit5", "Digit6",
      "Digit7", "Digit8", "Digit9", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N",
      "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "F1", "F2", "F3", "F4", "F5", "F6", "F7",
      "F8", "F9", "F10", "F11", "F12", "F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20", "F21", "F22",
      "F23", "F24", "CapsLock", "Numpad0", "Numpad1", "Numpad2", "Numpad3", "Numpad4", "Numpad5", "Numpad6",
      "Numpad7", "Numpad8", "Numpad9", "NumpadAdd", "NumpadSubtract", "NumpadMultiply", "NumpadDivide",
      "NumpadDecimal", "Fn", "RightCmd", "LeftCmd"};
};
