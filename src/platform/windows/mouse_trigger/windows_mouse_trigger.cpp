/*
 * Stores the mouse settings in shared atomic cells and logs each change; copies of a trigger share
 * the same cells.
 */
#include "platform/windows/mouse_trigger/windows_mouse_trigger.hpp"

#include "common/enum_words.hpp"
#include "common/log.hpp"

namespace talvoro::platform {

WindowsMouseTrigger WindowsMouseTrigger::disabled() {
  common::log::line("[mouse_trigger] 以禁用模式运行（无鼠标钩子）");
  return WindowsMouseTrigger{};
}

// Does not touch suspended_, which disabled() leaves true, so even start(true, role) returns a
// trigger that stays suspended until resume() is called.
WindowsMouseTrigger WindowsMouseTrigger::start(bool enabled, core::MouseMiddleRole middle_role) {
  WindowsMouseTrigger trigger = disabled();
  trigger.set_enabled(enabled);
  trigger.set_middle_role(middle_role);
  return trigger;
}

void WindowsMouseTrigger::set_enabled(bool enabled) {
  enabled_->store(enabled);
  common::log::write("[mouse_trigger] enabled={}", enabled);
}

void WindowsMouseTrigger::set_middle_role(core::MouseMiddleRole role) {
  // Stored as the enumerator's uint8_t value; middle_role() casts it back.
  middle_role_->store(static_cast<std::uint8_t>(role));
  common::log::write("[mouse_trigger] middle_role={}", common::variant_name(role));
}

void WindowsMouseTrigger::suspend() {
  suspended_->store(true);
  common::log::line("[mouse_trigger] 已挂起");
}

void WindowsMouseTrigger::resume() {
  suspended_->store(false);
  common::log::line("[mouse_trigger] 已恢复");
}

}  // namespace talvoro::platform
