#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "framework/global_shortcut/shortcut.hpp"

namespace talvoro::platform {

// The three configured shortcut texts. The main key is still validated and stored, but dictation starts
// from the key tap, so only send and undo are registered.
struct HotkeyBindings {
  std::string main = "ctrl+shift+space";
  std::string send = "ctrl+shift+enter";
  std::string undo = "ctrl+shift+z";

  bool operator==(const HotkeyBindings&) const = default;
};

// HotkeyBindings { main: "…", send: "…", undo: "…" }
std::string debug_text(const HotkeyBindings& bindings);

enum class HotkeySlot : std::uint8_t { Main, Send, Undo };

// "主键", "发送键", "撤销键".
std::string_view slot_label(HotkeySlot slot);

struct ParsedHotkeys {
  framework::Shortcut main;
  framework::Shortcut send;
  framework::Shortcut undo;
};

// Parses the three texts and refuses two slots on the same shortcut, with the first conflict's text.
std::expected<ParsedHotkeys, std::string> validate_hotkey_bindings(const HotkeyBindings& bindings);

}  // namespace talvoro::platform
