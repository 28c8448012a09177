/*
 * Builds key presses as down and up pairs and posts them for paste, send and undo. post_key does
 * not check accessibility trust itself; the other three methods do so before they call it.
 */
#include "platform/macos/text_input/mac_text_input.hpp"

#include "common/log.hpp"

namespace talvoro::platform {

bool MacTextInput::post_key(std::uint16_t key_code, std::uint64_t modifier_flags) {
  const auto source = desktop_.create_event_source();
  if (!source) {
    return false;
  }
  auto down = desktop_.create_keyboard_event(*source, key_code, true);
  auto up = desktop_.create_keyboard_event(*source, key_code, false);
  if (!down || !up) {
    return false;
  }
  // The pointers reach into the two optionals, so the loop marks the events that are posted below,
  // not copies.
  for (HostKeyEvent* event : {&*down, &*up}) {
    // Exactly these modifiers, whatever keys the user holds.
    event->flags = modifier_flags;
    event->user_data = kOwnEventUserData;
  }
  desktop_.post_at_hid_tap(*down);
  desktop_.post_at_hid_tap(*up);
  return true;
}

bool MacTextInput::inject_via_paste() {
  if (!desktop_.ax_is_trusted()) {
    common::log::write("[text_injector] 辅助功能未授权，Cmd+V 会被系统丢弃 → 返回 false（走 WaitingInsert）");
    return false;
  }
  desktop_.sleep_for(kBeforePaste);
  if (!post_key(kKeyCodeV, kCommandModifierFlag)) {
    common::log::write("[text_injector] Cmd+V 事件创建失败");
    return false;
  }
  common::log::write("[text_injector] Cmd+V 已投递");
  // Blocks the calling thread. The true that follows says that the keys were posted, not that the
  // application took the text.
  desktop_.sleep_for(kAfterPaste);
  return true;
}

bool MacTextInput::send_return(bool with_command) {
  if (!desktop_.ax_is_trusted()) {
    common::log::line(with_command ? "[text_injector] 辅助功能未授权，Cmd+Enter 会被丢弃 → 返回 false"
                                   : "[text_injector] 辅助功能未授权，Enter 会被丢弃 → 返回 false");
    return false;
  }
  return post_key(kKeyCodeReturn, with_command ? kCommandModifierFlag : 0);
}

bool MacTextInput::undo_via_backspace(std::uint64_t count) {
  // Refused before the first key, so too large a count deletes nothing.
  if (count > kMaxUndoChars) {
    common::log::write("[text_injector] 撤销拒绝：char_count={} 超上限 {}（不截断假成功）", count, kMaxUndoChars);
    return false;
  }
  if (!desktop_.ax_is_trusted()) {
    common::log::write("[text_injector] 辅助功能未授权，Backspace 会被丢弃 → 返回 false");
    return false;
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    // A failure at the third key returns false with two Backspaces already posted. A count of 0
    // posts none and succeeds.
    if (!post_key(kKeyCodeBackspace, 0)) {
      return false;
    }
  }
  common::log::write("[text_injector] Backspace ×{} 完成", count);
  return true;
}

}  // namespace talvoro::platform
