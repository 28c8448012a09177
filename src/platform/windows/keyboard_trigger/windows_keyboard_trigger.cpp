/*
 * Builds a trigger that only holds the given enabled value, and logs that it runs without a
 * keyboard hook.
 */
#include "platform/windows/keyboard_trigger/windows_keyboard_trigger.hpp"

#include "common/log.hpp"

namespace talvoro::platform {

WindowsKeyboardTrigger WindowsKeyboardTrigger::start(bool enabled) {
  common::log::line("[auto_dict_kbd] 以禁用模式运行（无键盘钩子）");
  WindowsKeyboardTrigger trigger(enabled);
  common::log::write("[auto_dict_kbd] enabled={}", enabled);
  return trigger;
}

}  // namespace talvoro::platform
