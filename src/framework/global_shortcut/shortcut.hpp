#pragma once

// Shortcut texts: modifiers and one key joined by "+", for example "ctrl+shift+enter". Parsing is
// lenient about case, spaces and common aliases ("ctrl"/"control", "cmd"/"command"/"super", "option"/
// "alt", "return"/"enter", "z"/"KeyZ"); printing is canonical: the modifiers present in the order
// shift, control, alt, super, then the key's W3C code name, so that parse(print(x)) == x.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace talvoro::framework {

struct Shortcut {
  static constexpr std::uint8_t kShift = 1;
  static constexpr std::uint8_t kControl = 2;
  static constexpr std::uint8_t kAlt = 4;
  static constexpr std::uint8_t kSuper = 8;

  std::uint8_t modifiers = 0;
  std::string code;  // W3C key code name: "Enter", "KeyZ", "Digit1", "F5", "ArrowLeft", ...

  bool operator==(const Shortcut&) const = default;
};

std::expected<Shortcut, std::string> parse_shortcut(std::string_view text);
std::string to_string(const Shortcut& shortcut);

}  // namespace talvoro::framework
