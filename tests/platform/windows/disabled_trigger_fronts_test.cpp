/*
 * Pins what the Windows mouse and keyboard triggers do when they run without an input hook.
 * Starting them installs nothing, yet they keep the settings they were given, answer queries from
 * them and log them in a fixed order. The log capture has to exist before the first start, since
 * the lines are written during that call.
 */
#include "platform/windows/mouse_trigger/windows_mouse_trigger.hpp"

#include <gtest/gtest.h>

#include "platform/windows/keyboard_trigger/windows_keyboard_trigger.hpp"
#include "support/log_capture.hpp"

namespace talvoro::testing {
namespace {

TEST(DisabledTriggerFronts, KeepTheirCellsAndLogTheirSettings) {
  LogCapture log;
  auto mouse = platform::WindowsMouseTrigger::start(true, core::MouseMiddleRole::Dictation);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[mouse_trigger] 以禁用模式运行（无鼠标钩子）",
                                                   "[mouse_trigger] enabled=true",
                                                   "[mouse_trigger] middle_role=Dictation"}));
  // The enabled setting and the suspended state are separate: a front started with true reports
  // both at once.
  EXPECT_TRUE(mouse.enabled());
  EXPECT_TRUE(mouse.suspended());
  EXPECT_EQ(mouse.trigger_mode()->load(), 1);
  mouse.resume();
  mouse.suspend();
  EXPECT_TRUE(log.contains("[mouse_trigger] 已恢复"));
  EXPECT_TRUE(log.contains("[mouse_trigger] 已挂起"));

  const auto disabled = platform::WindowsMouseTrigger::disabled();
  EXPECT_FALSE(disabled.enabled());
  EXPECT_EQ(disabled.middle_role(), core::MouseMiddleRole::Gesture);

  // The mouse lines must go first, because the comparison below is with the complete log.
  log.clear();
  const auto keyboard = platform::WindowsKeyboardTrigger::start(true);
  EXPECT_TRUE(keyboard.enabled());
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[auto_dict_kbd] 以禁用模式运行（无键盘钩子）",
                                                   "[auto_dict_kbd] enabled=true"}));
}

}  // namespace
}  // namespace talvoro::testing
