#include "platform/windows/keyboard_input_trigger/windows_keyboard_input_trigger.hpp"

#include <gtest/gtest.h>

#include "core/input_bindings/builtin_bindings.hpp"
#include "platform/macos/keyboard_trigger/keyboard_trigger_status.hpp"
#include "support/desktop_model.hpp"
#include "support/eventually.hpp"
#include "support/fake_environment.hpp"
#include "support/log_capture.hpp"

namespace talvoro::testing {
namespace {

TEST(KeyboardInputTriggerSwitch, IsOffOnlyForExactlyZero) {
  using platform::WindowsKeyboardInputTrigger;
  EXPECT_TRUE(WindowsKeyboardInputTrigger::enabled_via_env(fake_environment({})));
  EXPECT_FALSE(WindowsKeyboardInputTrigger::enabled_via_env(fake_environment({{"VEKO_KB_TRIGGER", "0"}})));
  for (std::string value : {"1", "", " 0", "00", "false"}) {
    EXPECT_TRUE(WindowsKeyboardInputTrigger::enabled_via_env(fake_environment({{"VEKO_KB_TRIGGER", value}}))) << value;
  }
}

// The tap on its own thread and run loop: keys typed on the desktop arrive on the runtime queue.
TEST(KeyboardInputTrigger, RunsTheTapOnItsThreadUntilStopped) {
  LogCapture log;
  DesktopModel model;
  auto queue = core::make_runtime_command_queue();
  auto recording = std::make_shared<core::RecordingStateFlag>();
  auto trigger = platform::WindowsKeyboardInputTrigger::start(
      platform::KeyTapHost{&model.desktop, &common::system_clock()}, queue.sender, core::VoiceTriggerMode::Toggle,
      core::default_input_bindings(), recording, platform::KeyTapSettings{});
  ASSERT_TRUE(trigger->has_thread());
  // The tap thread enables the tap, then raises the running flag.
  ASSERT_TRUE(eventually([&] { return model.desktop.taps_enabled() == 1; }));
  EXPECT_TRUE(eventually([] { return platform::keyboard_trigger_running(); }));

  model.desktop.user_flags_changed(61, 0x40);
  model.desktop.user_flags_changed(61, 0);
  std::optional<core::RuntimeCommand> command;
  ASSERT_TRUE(eventually([&] { return (command = queue.receiver.try_receive()).has_value(); }));
  const auto* start = command->get_if<core::user::RoleCaptureStart>();
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start->intent, core::CaptureIntent::Speak);

  // The page command's cells steer the running tap.
  trigger->suspended()->store(true);
  model.desktop.user_flags_changed(61, 0x40);
  model.desktop.user_flags_changed(61, 0);
  ASSERT_TRUE(eventually([&] { return model.desktop.key_events().back().reached_applications.has_value(); }));
  EXPECT_FALSE(queue.receiver.try_receive().has_value());

  trigger->stop();
  EXPECT_FALSE(platform::keyboard_trigger_running());
  EXPECT_EQ(model.desktop.taps_enabled(), 0u);
  // Keys typed after the stop go straight to the applications.
  model.desktop.user_key_down(0);
  EXPECT_EQ(model.desktop.key_events().back().reached_applications, true);
}

}  // namespace
}  // namespace talvoro::testing
