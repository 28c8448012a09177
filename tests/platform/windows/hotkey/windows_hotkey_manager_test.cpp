/*
 * Covers global hotkeys from the typed text to the command on the runtime queue. Text is parsed
 * into a shortcut, a set of bindings is checked for clashes, and the manager registers the set
 * with a fake plugin whose deliveries stand for key presses. The send key can also start a
 * long-press timer, which runs on a manual clock and the io thread, so a test has to see the timer
 * pending before it moves time. Registration failures are injected through the plugin to show
 * which bindings survive.
 */
#include "platform/windows/hotkey/windows_hotkey_manager.hpp"

#include <gtest/gtest.h>

#include "support/eventually.hpp"
#include "support/io_thread.hpp"
#include "support/log_capture.hpp"
#include "support/manual_clock.hpp"
#include "support/manual_timers.hpp"

namespace talvoro::platform {
namespace {

using framework::parse_shortcut;
using framework::ShortcutState;
using std::chrono::milliseconds;

// Spelling, case, spaces and modifier order vanish in the canonical text: shift is printed before
// control, alt before super, and a letter or digit becomes KeyZ or Digit1. Parsing the printed
// text must give the same shortcut again, as the manager stores that text as the binding.
TEST(ShortcutParser, PrintsCanonicallyAndRoundTrips) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"ctrl+shift+enter", "shift+control+Enter"}, {"Control + Shift + Return", "shift+control+Enter"},
      {"ctrl+shift+z", "shift+control+KeyZ"},      {"cmd+alt+F5", "alt+super+F5"},
      {"super+KeyA", "super+KeyA"},                {"ctrl+shift+space", "shift+control+Space"},
      {"alt+1", "alt+Digit1"},                     {"ArrowLeft", "ArrowLeft"},
  };
  for (const auto& [typed, canonical] : cases) {
    auto parsed = parse_shortcut(typed);
    ASSERT_TRUE(parsed.has_value()) << typed << ": " << parsed.error();
    EXPECT_EQ(framework::to_string(*parsed), canonical) << typed;
    EXPECT_EQ(parse_shortcut(framework::to_string(*parsed)), parsed) << typed;
  }
  // In turn: no text, nothing after the plus, modifiers without a key, two keys, a modifier after
  // the key, a function key out of range, and an unknown modifier.
  for (std::string bad : {"", "ctrl+", "ctrl+shift", "ctrl+q+w", "enter+ctrl", "ctrl+F25", "hyper+a"}) {
    EXPECT_FALSE(parse_shortcut(bad).has_value()) << bad;
  }
}

TEST(ValidateHotkeyBindings, ReportsTheFirstProblem) {
  EXPECT_TRUE(validate_hotkey_bindings(HotkeyBindings{}).has_value());
  EXPECT_EQ(validate_hotkey_bindings({"", "ctrl+shift+enter", "ctrl+shift+z"}).error(),
            "主键快捷键解析失败: empty shortcut");
  // Clashes are found on the parsed shortcuts, so different spellings of one key collide. The
  // message quotes the later slot's text as it was typed, here control+A rather than ctrl+a.
  EXPECT_EQ(validate_hotkey_bindings({"ctrl+a", "control+A", "ctrl+z"}).error(), "主键与发送键 control+A 冲突");
  EXPECT_EQ(validate_hotkey_bindings({"ctrl+a", "ctrl+b", "ctrl+A"}).error(), "主键与撤销键 ctrl+A 冲突");
  EXPECT_EQ(validate_hotkey_bindings({"ctrl+a", "ctrl+b", "control+b"}).error(), "发送键与撤销键 control+b 冲突");
}

class HotkeyManagerTest : public ::testing::Test {
 protected:
  // Empties the queue, so a second call in the same test sees only the commands posted since the
  // first.
  std::vector<std::string> drain() {
    std::vector<std::string> out;
    while (auto command = queue.receiver.try_receive()) {
      out.emplace_back(core::label(*command));
    }
    return out;
  }
  // The shortcut must be registered, or the delivery is refused and the assertion fails. That
  // assertion leaves only this helper, not the calling test. Waiting for the plugin to go idle
  // lets the handler finish before the test reads the queue.
  void press(std::string_view text, ShortcutState state) {
    ASSERT_TRUE(plugin.deliver(*parse_shortcut(text), state));
    plugin.wait_idle();
  }

  testing::LogCapture log;
  testing::ManualClock clock;
  testing::ManualTimers timers{clock};
  testing::IoThread io;
  framework::AppHandle app;
  framework::GlobalShortcutPlugin plugin;
  core::RuntimeCommandQueue queue = core::make_runtime_command_queue();
  // Declared last because it is built from the members above; it is therefore also destroyed
  // before them.
  WindowsHotkeyManager manager{app, plugin, queue.sender, io.executor(), timers};
};

TEST_F(HotkeyManagerTest, RegisterInitialFallsBackToDefaultsOnAConflict) {
  // Send and undo are the same key here. One clash discards the whole set, including the valid
  // main key, and the defaults are used instead.
  const HotkeyBindings conflicting{"ctrl+shift+space", "ctrl+k", "ctrl+K"};
  auto registered = manager.register_initial(conflicting);
  ASSERT_TRUE(registered.has_value());
  EXPECT_EQ(*registered, HotkeyBindings{});
  // Only send and undo are registered with the plugin; the main key is part of the bindings but
  // not of this count.
  EXPECT_EQ(plugin.registered().size(), 2u);
  EXPECT_TRUE(log.contains("[hotkey] 已回退到默认热键: HotkeyBindings { main: \"ctrl+shift+space\", send: "
                           "\"ctrl+shift+enter\", undo: \"ctrl+shift+z\" }"));
}

TEST_F(HotkeyManagerTest, RegisterInitialFailsWhenTheDefaultsFailToo) {
  // Two refusals are needed: the first fails the requested set, the second fails the fallback to
  // the defaults.
  plugin.fail_register(2, "taken");
  auto registered = manager.register_initial(HotkeyBindings{});
  EXPECT_EQ(registered.error(), "热键注册全部失败: [hotkey] 注册快捷键失败: taken");
}

TEST_F(HotkeyManagerTest, UndoShortcutPostsThirdKeyDownAndUp) {
  ASSERT_TRUE(manager.register_initial(HotkeyBindings{}).has_value());
  press("ctrl+shift+z", ShortcutState::Pressed);
  press("ctrl+shift+z", ShortcutState::Released);
  EXPECT_EQ(drain(), (std::vector<std::string>{"user.third_key_down", "user.third_key_up"}));
}

TEST_F(HotkeyManagerTest, SendWithoutLongPressActsOnPress) {
  ASSERT_TRUE(manager.register_initial(HotkeyBindings{}).has_value());
  press("ctrl+shift+enter", ShortcutState::Pressed);
  press("ctrl+shift+enter", ShortcutState::Released);
  // The release adds nothing: without a long-press action there is no need to wait and see how
  // long the key is held.
  EXPECT_EQ(drain(), std::vector<std::string>{"user.send_action_pressed"});
}

TEST_F(HotkeyManagerTest, SendLongPressShortAndLong) {
  std::vector<std::string> events;
  app.listen([&](const framework::EmittedEvent& event) { events.push_back(event.name); });
  ASSERT_TRUE(manager.register_initial(HotkeyBindings{}).has_value());
  // With an action set, the press alone posts nothing. The release decides: a short hold posts the
  // send command, a long one has already fired the action.
  ASSERT_TRUE(manager.set_send_long_press_action(core::SendLongPressAction::OpenCodeReviewPanel).has_value());

  press("ctrl+shift+enter", ShortcutState::Pressed);
  // The timer is armed on the io thread. Advancing the clock before it is pending would count the
  // hold from a later moment.
  ASSERT_TRUE(testing::eventually([&] { return timers.pending() == 1; }));
  timers.advance(milliseconds(300));
  press("ctrl+shift+enter", ShortcutState::Released);
  EXPECT_EQ(drain(), std::vector<std::string>{"user.send_action_pressed"});
  // 300 + 400 = 700 ms have passed since the press, beyond the long-press time, but the release
  // already ended that gesture.
  timers.advance(milliseconds(400));  // the stale timer fires and does nothing
  EXPECT_TRUE(events.empty());

  press("ctrl+shift+enter", ShortcutState::Pressed);
  ASSERT_TRUE(testing::eventually([&] { return timers.pending() == 1; }));
  timers.advance(milliseconds(650));
  ASSERT_TRUE(testing::eventually([&] { return manager.gesture_phase() == SendGesturePhase::LongFired; }));
  // After LongFired the release only returns the gesture to Idle; it must not send as well, which
  // is why the queue stays empty.
  press("ctrl+shift+enter", ShortcutState::Released);
  EXPECT_EQ(events, std::vector<std::string>{"switch_to_tasks_tab"});
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(manager.gesture_phase(), SendGesturePhase::Idle);
}

TEST_F(HotkeyManagerTest, ChangingTheActionCancelsAPendingLongPress) {
  std::vector<std::string> events;
  app.listen([&](const framework::EmittedEvent& event) { events.push_back(event.name); });
  ASSERT_TRUE(manager.register_initial(HotkeyBindings{}).has_value());
  ASSERT_TRUE(manager.set_send_long_press_action(core::SendLongPressAction::OpenCodeReviewPanel).has_value());
  press("ctrl+shift+enter", ShortcutState::Pressed);
  ASSERT_TRUE(testing::eventually([&] { return timers.pending() == 1; }));
  // Setting the same action again still cancels the gesture in progress. The key is never released
  // here, so the return to Idle comes from this call alone.
  ASSERT_TRUE(manager.set_send_long_press_action(core::SendLongPressAction::OpenCodeReviewPanel).has_value());
  timers.advance(milliseconds(700));
  ASSERT_TRUE(testing::eventually([&] { return timers.pending() == 0; }));
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(manager.gesture_phase(), SendGesturePhase::Idle);
}

TEST_F(HotkeyManagerTest, ApplyNewBindingStoresTheCanonicalTextAndRollsBack) {
  ASSERT_TRUE(manager.register_initial(HotkeyBindings{}).has_value());
  // The returned and stored text is the canonical form even though the default was spelled
  // differently. The log shows the change from the old spelling to the new.
  auto stored = manager.apply_new_binding(HotkeySlot::Send, "control+shift+enter");
  EXPECT_EQ(stored, "shift+control+Enter");
  EXPECT_EQ(manager.current_binding(HotkeySlot::Send), "shift+control+Enter");
  EXPECT_TRUE(log.contains("[hotkey] 发送键已更新: ctrl+shift+enter → shift+control+Enter"));

  log.clear();
  EXPECT_EQ(manager.apply_new_binding(HotkeySlot::Send, "ctrl+shift+enter"), "shift+control+Enter");
  EXPECT_TRUE(log.with_prefix("[hotkey] 发送键已更新").empty());  // same set: re-registered silently

  // The new text is made canonical before the clash check, so this message quotes
  // shift+control+Enter and not what was typed.
  EXPECT_EQ(manager.apply_new_binding(HotkeySlot::Undo, "shift+ctrl+Enter").error(),
            "发送键与撤销键 shift+control+Enter 冲突");

  // One refusal hits the new key only, so putting the old set back succeeds. The undo slot keeps
  // its earlier text and both shortcuts are registered again.
  plugin.fail_register(1, "taken");
  EXPECT_EQ(manager.apply_new_binding(HotkeySlot::Undo, "alt+KeyU").error(),
            "热键注册失败: [hotkey] 注册快捷键失败: taken（撤销键已恢复为 ctrl+shift+z）");
  EXPECT_EQ(manager.current_binding(HotkeySlot::Undo), "ctrl+shift+z");
  EXPECT_EQ(plugin.registered().size(), 2u);
}

TEST_F(HotkeyManagerTest, SuspendAndResume) {
  ASSERT_TRUE(manager.register_initial(HotkeyBindings{}).has_value());
  EXPECT_TRUE(manager.resume_all().has_value());  // nothing suspended: nothing done
  ASSERT_TRUE(manager.suspend_all().has_value());
  // A repeated suspend succeeds without doing anything, so the log below holds a single line.
  ASSERT_TRUE(manager.suspend_all().has_value());
  EXPECT_TRUE(manager.suspended());
  EXPECT_TRUE(plugin.registered().empty());
  EXPECT_EQ(log.with_prefix("[hotkey] 所有热键已挂起").size(), 1u);

  // A failed resume leaves the manager suspended. If it cleared the flag, the next resume would
  // count as nothing to do and the keys would stay dead.
  plugin.fail_register(1, "taken");
  EXPECT_FALSE(manager.resume_all().has_value());
  EXPECT_TRUE(manager.suspended());
  ASSERT_TRUE(manager.resume_all().has_value());
  EXPECT_FALSE(manager.suspended());
  EXPECT_EQ(plugin.registered().size(), 2u);
}

}  // namespace
}  // namespace talvoro::platform
