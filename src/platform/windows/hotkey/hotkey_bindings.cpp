/*
 * Turns the three shortcut texts into parsed shortcuts, or into the error text of the first
 * problem found. Parsing runs in the order main, send, undo and finishes for all three before
 * conflicts are checked, so a bad text is reported ahead of a clash.
 */
#include "platform/windows/hotkey/hotkey_bindings.hpp"

#include <fmt/format.h>

namespace talvoro::platform {

std::string debug_text(const HotkeyBindings& bindings) {
  return fmt::format("HotkeyBindings {{ main: \"{}\", send: \"{}\", undo: \"{}\" }}", bindings.main, bindings.send,
                     bindings.undo);
}

std::string_view slot_label(HotkeySlot slot) {
  static constexpr std::array<std::string_view, 3> kLabels{"主键", "发送键", "撤销键"};
  // Indexes by enumerator value, so the labels must stay in the order Main, Send, Undo; Undo is 2,
  // the last entry.
  return kLabels[static_cast<std::size_t>(slot)];
}

std::expected<ParsedHotkeys, std::string> validate_hotkey_bindings(const HotkeyBindings& bindings) {
  ParsedHotkeys parsed;
  const std::array<std::pair<HotkeySlot, const std::string*>, 3> texts{
      {{HotkeySlot::Main, &bindings.main}, {HotkeySlot::Send, &bindings.send}, {HotkeySlot::Undo, &bindings.undo}}};
  const std::array<framework::Shortcut*, 3> targets{&parsed.main, &parsed.send, &parsed.undo};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto shortcut = framework::parse_shortcut(*texts[i].second);
    if (!shortcut) {
      return std::unexpected(fmt::format("{}快捷键解析失败: {}", slot_label(texts[i].first), shortcut.error()));
    }
    *targets[i] = std::move(*shortcut);
  }
  // With all three shortcuts equal, only this main-send clash is returned.
  if (parsed.main == parsed.send) {
    return std::unexpected(fmt::format("主键与发送键 {} 冲突", bindings.send));
  }
  if (parsed.main == parsed.undo) {
    return std::unexpected(fmt::format("主键与撤销键 {} 冲突", bindings.undo));
  }
  if (parsed.send == parsed.undo) {
    return std::unexpected(fmt::format("发送键与撤销键 {} 冲突", bindings.undo));
  }
  return parsed;
}

}  // namespace talvoro::platform
