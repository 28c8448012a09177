#pragma once

#include <cstdint>

namespace talvoro::platform {

// Virtual key codes and the Command modifier of synthetic key events.
inline constexpr std::uint16_t kKeyCodeV = 9;
inline constexpr std::uint16_t kKeyCodeReturn = 36;
inline constexpr std::uint16_t kKeyCodeBackspace = 51;
inline constexpr std::uint64_t kCommandModifierFlag = 0x100000;

// One undo deletes at most this many characters.
inline constexpr std::uint64_t kMaxUndoChars = 1200;

// Synthetic keys posted to the focused application.
class WindowsTextInjector {
 public:
  virtual ~WindowsTextInjector() = default;

  // Key down and key up with exactly these modifier flags; false when an event cannot be made.
  virtual bool post_key(std::uint16_t key_code, std::uint64_t modifier_flags) = 0;

  // Command-V; false without accessibility trust.
  virtual bool inject_via_paste() = 0;

  // The send key: Return, or Command-Return with `with_command`; false without accessibility trust
  // (the system would drop it) or when the event cannot be made.
  virtual bool send_return(bool with_command) = 0;

  // `count` Backspaces, stopping at the first failure; refuses counts over `kMaxUndoChars` and needs
  // accessibility trust.
  virtual bool undo_via_backspace(std::uint64_t count) = 0;
};

}  // namespace talvoro::platform
