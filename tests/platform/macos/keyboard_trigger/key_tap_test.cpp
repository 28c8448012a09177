/*
 * Drives the whole key tap through a simulated desktop: key events go in, and the tests look at
 * the commands posted, at whether the event still reached the application, and at the log. An
 * anchor press opens a window (220 ms by default) in which a second key picks a chord, while a
 * release or the end of the window picks the solo role. Time moves only when a test advances it.
 * The tests also set the recording flag themselves, since the tap reads it to choose between start
 * and stop. A rig must be installed before it is fed keys, and draining removes the commands it
 * returns.
 */
#include "platform/macos/keyboard_trigger/key_tap.hpp"

#include <gtest/gtest.h>

#include "core/input_bindings/builtin_bindings.hpp"
#include "platform/macos/keyboard_trigger/keyboard_trigger_status.hpp"
#include "platform/macos/text_input/mac_text_input.hpp"
#include "support/key_tap_rig.hpp"
#include "support/log_capture.hpp"

namespace talvoro::testing {
namespace {

using core::AnchorPhase;
using core::KeyboardKey;
using core::LogicalRole;
using core::PhysicalInput;
using std::chrono::milliseconds;

// Key codes and device flag bits as the system reports them.
constexpr std::uint16_t kRightAlt = 61;
constexpr std::uint16_t kRightCmd = 54;
constexpr std::uint16_t kFn = 63;
constexpr std::uint16_t kSpace = 49;
constexpr std::uint16_t kKeyA = 0;
constexpr std::uint16_t kKeyV = 9;
constexpr std::uint16_t kBackspace = 51;
constexpr std::uint16_t kReturn = 36;
// This bit and the next stand for the right-hand key alone. A modifier event has no down or up of
// its own, so the presence of the key's bit tells a press from a release.
constexpr std::uint64_t kRightAltBit = 0x40;
constexpr std::uint64_t kRightCmdBit = 0x10;
constexpr std::uint64_t kFnBit = 0x800000;
// The general Command flag, set for the left and the right key alike, as shortcuts such as
// Command+V carry it.
constexpr std::uint64_t kCommand = 0x100000;

const std::string kStartSpeak = "user.role_capture_start:Speak";
const std::string kStartAsk = "user.role_capture_start:Ask";
const std::string kStop = "user.role_capture_stop";

// The whole text must be a number above zero. A leading plus is accepted, while a unit suffix as
// in "12ms" rejects the value instead of reading 12.
TEST(LeaderWindow, ReadsAPositiveDecimalAndFallsBackTo220) {
  const std::vector<std::pair<std::optional<std::string>, milliseconds>> cases{
      {std::nullopt, milliseconds(220)}, {"0", milliseconds(220)},   {"abc", milliseconds(220)},
      {"-5", milliseconds(220)},         {"+300", milliseconds(300)}, {"300", milliseconds(300)},
      {"", milliseconds(220)},           {"12ms", milliseconds(220)}, {"5000", milliseconds(5000)},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(platform::leader_window_from(value), expected) << value.value_or("<unset>");
  }
}

// "true" does not switch the diagnostics on, and the plus sign in the window length is accepted
// here too. The lookup is a lambda, so the real environment cannot affect the result.
TEST(KeyTapSwitches, AreReadExactly) {
  const auto settings = platform::KeyTapSettings::from_env([](std::string_view name) -> std::optional<std::string> {
    if (name == "VEKO_TAP_LISTEN_ONLY") return "1";
    if (name == "TALVORO_KBD_SPIKE") return "true";
    if (name == "KB_LEADER_MS") return "+150";
    return std::nullopt;
  });
  EXPECT_TRUE(settings.listen_only_requested);
  EXPECT_FALSE(settings.diagnostics);
  EXPECT_EQ(settings.leader_window, milliseconds(150));
}

// The press alone cannot tell a solo tap from the start of a chord, so nothing is posted until the
// release at 100 ms, well inside the 220 ms window.
TEST(KeyTap, ToggleTapOfTheAnchorStartsAtTheReleaseAndTheNextTapStops) {
  LogCapture log;
  KeyTapRig rig;
  ASSERT_TRUE(rig.install());
  EXPECT_TRUE(platform::keyboard_trigger_running());
  EXPECT_TRUE(log.contains("[macos_kbd_tap] 锚簇配置：anchor=Some(RightAlt) solo=Some(Speak) seconds=[(RightCmd, Ask), "
                           "(RightShift, Translate)] independents=[]（观测 3 键）"));
  EXPECT_TRUE(log.contains("[macos_kbd_tap] CGEventTap 已安装（锚点簇消歧 + 自动词典 KeyDown 观察，形态=HID "
                           "active（可吞键/可阻止 Fn 系统动作））→ 进入 CFRunLoop"));

  rig.flags_changed(kRightAlt, kRightAltBit);
  EXPECT_TRUE(rig.tap->window_pending());
  EXPECT_EQ(rig.last_reached(), true);  // modifier changes of right_alt are never swallowed
  rig.advance(milliseconds(100));
  rig.flags_changed(kRightAlt, 0);
  EXPECT_FALSE(rig.tap->window_pending());
  EXPECT_EQ(rig.drain(), (std::vector<std::string>{kStartSpeak}));

  // Without this the tap would still see an idle runtime, and the second press would not be taken
  // as a stop.
  rig.recording->store(core::RecordingStateFlag::kRecording);
  rig.flags_changed(kRightAlt, kRightAltBit);  // the press of a recording solo is its stop
  EXPECT_EQ(rig.drain(), (std::vector<std::string>{kStop}));
  rig.flags_changed(kRightAlt, 0);
  // The press already did the stopping. A command here would mean that the same tap also started a
  // new recording.
  EXPECT_TRUE(rig.drain().empty());
}

struct HoldCase {
  // Raw setting text, parsed by leader_window_from; an empty or invalid one gives 220 ms.
  std::string leader;
  milliseconds hold;
  // True when the hold lasts at least as long as the parsed window.
  bool starts_before_release;
};

class HoldAcrossTheWindow : public ::testing::TestWithParam<HoldCase> {};

// In hold mode the window decides when recording starts, and the release ends it. Commands are
// drained once before and once after the release to show on which side the start falls.
TEST_P(HoldAcrossTheWindow, StartsWhenTheWindowEndsAndStopsAtTheRelease) {
  platform::KeyTapSettings settings;
  settings.leader_window = platform::leader_window_from(GetParam().leader);
  KeyTapRig rig({core::default_input_bindings(), core::VoiceTriggerMode::Hold, settings});
  ASSERT_TRUE(rig.install());
  rig.flags_changed(kRightAlt, kRightAltBit);
  rig.advance(GetParam().hold);
  const auto during = rig.drain();
  // Follows what a runtime would report: recording only if the start has been posted. In the short
  // case the flag still says idle at the release, yet a stop must follow the start.
  rig.recording->store(during.empty() ? core::RecordingStateFlag::kNoTask : core::RecordingStateFlag::kRecording);
  rig.flags_changed(kRightAlt, 0);
  const auto after = rig.drain();
  if (GetParam().starts_before_release) {
    EXPECT_EQ(during, (std::vector<std::string>{kStartSpeak}));
    EXPECT_EQ(after, (std::vector<std::string>{kStop}));
  } else {
    // A tap shorter than the window starts and stops at once.
    EXPECT_TRUE(during.empty());
    EXPECT_EQ(after, (std::vector<std::string>{kStartSpeak, kStop}));
  }
}

// The end of the window is inclusive: 219 ms against 220 is still a tap, while exactly 220 or
// exactly 300 starts before the release.
INSTANTIATE_TEST_SUITE_P(Windows, HoldAcrossTheWindow,
                         ::testing::Values(HoldCase{"", milliseconds(300), true}, HoldCase{"", milliseconds(219), false},
                                           HoldCase{"+300", milliseconds(250), false},
                                           HoldCase{"+300", milliseconds(300), true},
                                           HoldCase{"abc", milliseconds(220), true}));

TEST(KeyTap, SecondKeyWithinTheWindowPicksAsk) {
  KeyTapRig rig;
  ASSERT_TRUE(rig.install());
  rig.flags_changed(kRightAlt, kRightAltBit);
  rig.advance(milliseconds(100));
  // The flags describe all modifiers held at that moment, so the anchor's bit stays set beside the
  // new one.
  rig.flags_changed(kRightCmd, kRightAltBit | kRightCmdBit);
  EXPECT_EQ(rig.last_reached(), true);
  // The chord is settled at the press of the second key and does not wait for a release.
  EXPECT_EQ(rig.drain(), (std::vector<std::string>{kStartAsk}));
  rig.advance(milliseconds(500));  // the window was cancelled: no speak
  // RightCmd is named but its bit is gone, which makes this its release while the anchor is still
  // down.
  rig.flags_changed(kRightCmd, kRightAltBit);
  rig.flags_changed(kRightAlt, 0);
  EXPECT_TRUE(rig.drain().empty());  // toggle: the ups do nothing
}

// Typing with RightAlt held, as for a special character, must not start a recording.
TEST(KeyTap, AnotherKeyDuringTheWindowCancelsTheSoloAndTypesNormally) {
  KeyTapRig rig;
  ASSERT_TRUE(rig.install());
  rig.flags_changed(kRightAlt, kRightAltBit);
  rig.key_down(kKeyA);
  EXPECT_EQ(rig.last_reached(), true);
  // The anchor is physically still down, but the machine is done with it, so neither the 300 ms
  // nor the later release can start Speak.
  EXPECT_EQ(rig.tap->phase(), AnchorPhase::Released);
  rig.advance(milliseconds(300));
  rig.flags_changed(kRightAlt, 0);
  EXPECT_EQ(rig.drain(), (std::vector<std::string>{"user.auto_dict_edit_mutation:Typing"}));
}

TEST(KeyTap, FnSchemeInAnActiveTap) {
  KeyTapRig rig({fn_scheme_bindings()});
  ASSERT_TRUE(rig.install());
  // The swallowing checked below is possible only in an active tap; a listen-only one can merely
  // watch.
  ASSERT_TRUE(rig.tap->tap_active());

  // Space alone types a space and sends a typing signal.
  rig.key_down(kSpace);
  EXPECT_EQ(rig.last_reached(), true);
  rig.key_up(kSpace);
  EXPECT_EQ(rig.drain(), (std::vector<std::string>{"user.auto_dict_edit_mutation:Typing"}));

  // Fn held, then Space: the Fn change and the space are swallowed, and ask starts.
  rig.flags_changed(kFn, kFnBit);
  // False means that the event was swallowed and the application never saw it.
  EXPECT_EQ(rig.last_reached(), false);
  rig.key_down(kSpace);
  EXPECT_EQ(rig.last_reached(), false);
  EXPECT_EQ(rig.drain(), (std::vector<std::string>{kStartAsk}));
  // The repeat must be swallowed like the first press, or spaces would be typed while the chord is
  // held, and it must not post a second Ask.
  rig.key_down(kSpace);  // auto-repeat keeps the first answer
  EXPECT_EQ(rig.last_reached(), false);
  rig.key_up(kSpace);
  rig.flags_changed(kFn, 0);
  EXPECT_TRUE(rig.drain().empty());

  // A modifier change naming no key neither interrupts nor feeds the machine, and is swallowed.
  rig.flags_changed(kFn, kFnBit);
  // Key code 255 matches no observed key. With Fn as the anchor the window stays open, whereas the
  // default cluster treats the same event as an interrupt.
  rig.flags_changed(255, kFnBit);
  EXPECT_EQ(rig.last_reached(), false);
  EXPECT_EQ(rig.tap->phase(), AnchorPhase::WindowOpen);
}

// A chord counts only when the anchor goes down first. With Space already held, the Fn press goes
// straight to Released, so no window is left to run out during the 400 ms.
TEST(KeyTap, FnPressedWhileSpaceIsHeldStartsNothing) {
  KeyTapRig rig({fn_scheme_bindings()});
  ASSERT_TRUE(rig.install());
  rig.key_down(kSpace);
  rig.flags_changed(kFn, kFnBit);
  EXPECT_EQ(rig.tap->phase(), AnchorPhase::Released);
  rig.advance(milliseconds(400));
  rig.key_up(kSpace);
  rig.flags_changed(kFn, 0);
  EXPECT_EQ(rig.drain(), (std::vector<std::string>{"user.auto_dict_edit_mutation:Typing"}));
}

// The space cannot be held back here, so starting Ask would also type a space into the
// application. The chord is therefore given up, and the space counts as ordinary typing.
TEST(KeyTap, ListenOnlyTapLetsEverythingThroughAndFnSpaceOnlyInterrupts) {
  LogCapture log;
  platform::KeyTapSettings settings;
  settings.listen_only_requested = true;
  KeyTapRig rig({fn_scheme_bindings(), core::VoiceTriggerMode::Toggle, settings});
  ASSERT_TRUE(rig.install());
  EXPECT_FALSE(rig.tap->tap_active());
  EXPECT_TRUE(log.contains("[macos_kbd_tap] tap 回退 listen-only（灰度 VEKO_TAP_LISTEN_ONLY=1）：触发链全功能、无吞键能力"));

  rig.flags_changed(kFn, kFnBit);
  EXPECT_EQ(rig.last_reached(), true);
  rig.key_down(kSpace);
  EXPECT_EQ(rig.last_reached(), true);
  EXPECT_EQ(rig.tap->phase(), AnchorPhase::Released);
  rig.key_up(kSpace);
  rig.flags_changed(kFn, 0);
  EXPECT_EQ(rig.drain(), (std::vector<std::string>{"user.auto_dict_edit_mutation:Typing"}));
}

// RightAlt is the anchor here, and an unknown modifier may belong to a shortcut, so the solo is
// cancelled and the event passes on.
TEST(KeyTap, DefaultClusterTreatsANamelessModifierChangeAsAnInterrupt) {
  KeyTapRig rig;
  ASSERT_TRUE(rig.install());
  rig.flags_changed(kRightAlt, kRightAltBit);
  rig.flags_changed(255, kRightAltBit);
  EXPECT_EQ(rig.last_reached(), true);
  EXPECT_EQ(rig.tap->phase(), AnchorPhase::Released);
}

TEST(KeyTap, TapDisabledByTheSystemIsReEnabledFromACleanState) {
  LogCapture log;
  KeyTapRig rig;
  ASSERT_TRUE(rig.install());
  rig.flags_changed(kRightAlt, kRightAltBit);
  // The anchor is down with its window open when the system switches the tap off, which is the
  // state that must not survive.
  rig.model.desktop.disable_taps(platform::HostEventType::TapDisabledByTimeout);
  rig.run();
  EXPECT_TRUE(log.contains("[macos_kbd_tap] ⚠ tap 被系统禁用（TapDisabledByTimeout）→ 自愈重启成功"));
  EXPECT_EQ(rig.model.desktop.taps_enabled(), 1u);
  EXPECT_TRUE(platform::keyboard_trigger_running());
  // The held key starts over: its release does nothing, the next tap works.
  rig.flags_changed(kRightAlt, 0);
  EXPECT_TRUE(rig.drain().empty());
  rig.flags_changed(kRightAlt, kRightAltBit);
  rig.flags_changed(kRightAlt, 0);
  // Press and release fall at the same instant; a tap needs no minimum length.
  EXPECT_EQ(rig.drain(), (std::vector<std::string>{kStartSpeak}));

  // From here on enabling the tap fails, so the next disabling cannot be healed and the trigger
  // must report itself as not running.
  rig.model.desktop.set_tap_knobs({.refuse_enable = true});
  rig.model.desktop.disable_taps(platform::HostEventType::TapDisabledByUserInput);
  rig.run();
  EXPECT_TRUE(log.contains("[macos_kbd_tap] ⚠ tap 被系统禁用（TapDisabledByUserInput）→ 自愈重启无效（授权可能已被撤销）"));
  EXPECT_FALSE(platform::keyboard_trigger_running());
  // A disabled tap no longer sees keys; they go straight to the applications.
  rig.flags_changed(kRightAlt, kRightAltBit);
  rig.flags_changed(kRightAlt, 0);
  EXPECT_EQ(rig.last_reached(), true);
  EXPECT_TRUE(rig.drain().empty());
}

// A key pressed before the suspension must not act after it, neither by its release nor by its old
// window.
TEST(KeyTap, SuspensionForgetsHeldKeysAndResumingStartsClean) {
  KeyTapRig rig;
  ASSERT_TRUE(rig.install());
  rig.flags_changed(kRightAlt, kRightAltBit);
  rig.cells.suspended->store(true);
  // An event follows the change of the flag before the phase is checked. The final empty drain
  // shows that this key sent no typing signal either.
  rig.key_down(kKeyA);
  EXPECT_EQ(rig.tap->phase(), AnchorPhase::Idle);
  EXPECT_FALSE(rig.tap->window_pending());
  rig.cells.suspended->store(false);
  rig.flags_changed(kRightAlt, 0);
  // Goes well past 220 ms, so a window that had survived the suspension would have posted Speak by
  // now.
  rig.advance(milliseconds(400));
  EXPECT_TRUE(rig.drain().empty());
}

TEST(KeyTap, NewBindingsAndModeTakeEffectAtTheNextEvent) {
  LogCapture log;
  KeyTapRig rig;
  ASSERT_TRUE(rig.install());
  // The rebuild follows from a new value being stored, even when its content equals the old one.
  rig.cells.bindings->store(core::default_input_bindings());  // equal content, new value
  rig.key_down(kKeyA);
  EXPECT_TRUE(log.contains("[macos_kbd_tap] 键位热更 → 锚簇配置重建"));
  // One line from the installation and one from the rebuild.
  EXPECT_EQ(log.with_prefix("[macos_kbd_tap] 锚簇配置：").size(), 2u);

  rig.cells.trigger_mode->store(static_cast<std::uint8_t>(core::VoiceTriggerMode::Hold));
  rig.key_down(kKeyA);
  EXPECT_TRUE(log.contains("[macos_kbd_tap] mode 热更 → Hold"));

  // f5 alone for speak: an independent key, held for hold mode.
  core::InputBindings f5;
  f5.bindings = {{PhysicalInput::keyboard(KeyboardKey::F5), LogicalRole::Speak}};
  rig.cells.bindings->store(f5);
  // Drops the typing signals of the two A presses, so that the last comparison sees only what F5
  // posts.
  rig.drain();
  // Code 96 is F5. This same event picks up the new bindings, then starts Speak at once, since an
  // independent key has no window to wait for. It is swallowed so that the application does not
  // react to F5.
  rig.key_down(96);
  EXPECT_EQ(rig.last_reached(), false);
  rig.recording->store(core::RecordingStateFlag::kRecording);
  rig.key_up(96);
  EXPECT_EQ(rig.drain(), (std::vector<std::string>{kStartSpeak, kStop}));
}

// With F21 as a plain Ask binding there is no Ask chord, so the Translate chord supplies the
// anchor. The rejected key must not take the other two bindings down with it.
TEST(KeyTap, AnUnobservableBindingIsLoggedAndTheOthersWork) {
  LogCapture log;
  core::InputBindings bindings;
  bindings.bindings = {{PhysicalInput::keyboard(KeyboardKey::RightAlt), LogicalRole::Speak},
                       {PhysicalInput::keyboard(KeyboardKey::F21), LogicalRole::Ask},
                       {PhysicalInput::keyboard(KeyboardKey::RightAlt, KeyboardKey::RightShift), LogicalRole::Translate}};
  KeyTapRig rig({bindings});
  ASSERT_TRUE(rig.install());
  EXPECT_TRUE(log.contains("[macos_kbd_tap] 绑定键 F21（Independent(Ask) 槽）在 macOS 不可观测（F21-F24/CapsLock 等），该绑定不生效（既有限制）"));
  rig.flags_changed(kRightAlt, kRightAltBit);
  // Code 60 with the bit 0x4 is the right Shift, pressed while the anchor's bit is still set.
  rig.flags_changed(60, kRightAltBit | 0x4);
  EXPECT_EQ(rig.drain(), (std::vector<std::string>{"user.role_capture_start:Translate"}));
}

// Command turns V into a paste and Return into a modified send. Without it, Return is a plain
// send.
TEST(KeyTap, EditingKeysOfTheUserBecomeSignals) {
  KeyTapRig rig;
  ASSERT_TRUE(rig.install());
  rig.model.open_editor("com.example.editor", "Editor", "hello");
  rig.tap_key(kKeyV, kCommand);
  rig.tap_key(kBackspace);
  rig.tap_key(kReturn);
  rig.tap_key(kReturn, kCommand);
  EXPECT_EQ(rig.drain(), (std::vector<std::string>{"user.auto_dict_edit_mutation:Paste",
                                                   "user.auto_dict_edit_mutation:Delete",
                                                   "user.auto_dict_send_intent:plain",
                                                   "user.auto_dict_send_intent:modified"}));
}

// The paste, undo and send keys this program posts come back through the tap; they must not become
// edit signals or send intents, and must still reach the application.
class OwnSyntheticKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig.install());
    editor = rig.model.open_editor("com.example.editor", "Editor", "hello world");
  }

  KeyTapRig rig;
  // Built from the desktop inside rig, so it must stay declared after rig: members are initialised
  // in the order of their declaration.
  platform::MacTextInput input{rig.model.desktop};
  platform::HostPid editor = 0;
};

TEST_F(OwnSyntheticKeys, CommandVOfThePasteIsNoPasteSignal) {
  // The paste takes its text from the pasteboard, so this has to come first.
  rig.model.desktop.pasteboard_set_string("!");
  ASSERT_TRUE(input.inject_via_paste());
  rig.run();
  rig.advance(milliseconds(100));
  EXPECT_TRUE(rig.drain().empty());
  // Proves that the keys were only ignored as signals and not swallowed.
  EXPECT_EQ(rig.model.field_value(editor), "hello world!");
}

TEST_F(OwnSyntheticKeys, UndoBackspacesAreNoDeleteSignalsAndTheNextTriggerStillArrives) {
  // Far more backspaces than the 11 characters in the field, so a long run of own keys is
  // exercised. The real RightAlt tap afterwards shows that the filtering does not spill over to
  // the user's keys.
  ASSERT_TRUE(input.undo_via_backspace(1200));
  rig.run();
  EXPECT_TRUE(rig.drain().empty());
  EXPECT_EQ(rig.model.field_value(editor), "");
  rig.flags_changed(kRightAlt, kRightAltBit);
  rig.flags_changed(kRightAlt, 0);
  EXPECT_EQ(rig.drain(), (std::vector<std::string>{kStartSpeak}));
}

TEST_F(OwnSyntheticKeys, ReturnOfTheSendActionIsNoSendIntent) {
  ASSERT_TRUE(input.post_key(platform::kKeyCodeReturn, 0));
  rig.run();
  EXPECT_TRUE(rig.drain().empty());
  // Exactly one send arrives, so the Return was neither lost nor doubled.
  EXPECT_EQ(rig.model.desktop.application(editor)->sends.size(), 1u);
}

// Covers four start conditions, from a mere loss of swallowing to no trigger at all. Each block
// has its own log and rig, so that a message or setting from one cannot satisfy the next. The log
// is declared first and so outlives its rig.
TEST(KeyTapInstall, FallsBackToListenOnlyAndFailsWithoutATapOrSource) {
  {
    LogCapture log;
    KeyTapRig rig;
    rig.model.desktop.set_tap_knobs({.refuse_active = true});
    ASSERT_TRUE(rig.install());
    EXPECT_FALSE(rig.tap->tap_active());
    EXPECT_TRUE(log.contains("[macos_kbd_tap] ⚠ HID active tap 创建失败 → 降级 Session listen-only 重试"));
  }
  {
    LogCapture log;
    KeyTapRig rig;
    // Without the accessibility permission the tap still installs, but only to listen.
    rig.model.desktop.set_ax_trusted(false);
    ASSERT_TRUE(rig.install());
    EXPECT_FALSE(rig.tap->tap_active());
    EXPECT_TRUE(log.contains("[macos_kbd_tap] tap 回退 listen-only（辅助功能未授权）：触发链全功能、无吞键能力；授予辅助功能后需重启才升级 "
                             "active（tap 形态启动期一次性决策）"));
  }
  {
    LogCapture log;
    KeyTapRig rig;
    rig.model.desktop.set_tap_knobs({.refuse_active = true, .refuse_listen_only = true});
    EXPECT_FALSE(rig.install());
    EXPECT_TRUE(log.contains("[macos_kbd_tap] ⚠ CGEventTap 创建失败（多半未授予 辅助功能/输入监控）→ 键盘触发禁用（不崩）"));
  }
  {
    LogCapture log;
    KeyTapRig rig;
    // Here the tap can be created but not attached to the run loop, so installation must fail and
    // keys must still reach the applications.
    rig.model.desktop.set_tap_knobs({.refuse_source = true});
    EXPECT_FALSE(rig.install());
    EXPECT_TRUE(log.contains("[macos_kbd_tap] ⚠ tap runloop source 创建失败 → 键盘触发禁用（不崩）"));
    rig.flags_changed(kRightAlt, kRightAltBit);
    EXPECT_EQ(rig.last_reached(), true);
    // A failed installation must not leave the HID side started.
    EXPECT_EQ(rig.model.desktop.hid().managers_created(), 0u);
  }
}

TEST(KeyTapDiagnostics, LogModifierChangesAndFnFlaggedKeyDowns) {
  LogCapture log;
  platform::KeyTapSettings settings;
  settings.diagnostics = true;
  KeyTapRig rig({core::default_input_bindings(), core::VoiceTriggerMode::Toggle, settings});
  ASSERT_TRUE(rig.install());
  EXPECT_TRUE(log.contains("[kbd_spike] 观测模式开启（flagsChanged 全量 + keyDown 仅 fn 位组合 + HID 诊断）"));
  // 0x80040 is the general Option flag 0x80000 plus the right-hand bit 0x40; the log prints the
  // value unreduced, padded to eight digits.
  rig.flags_changed(kRightAlt, 0x80040);
  rig.key_down(123, kFnBit);
  // Carries no Fn flag and so must stay out of the log, which the count of one at the end
  // confirms.
  rig.key_down(kKeyA);
  EXPECT_TRUE(log.contains("[kbd_spike] flagsChanged keycode=61 flags=0x00080040"));
  EXPECT_TRUE(log.contains("[kbd_spike] keyDown fn位=按下 keycode=123 flags=0x00800000"));
  EXPECT_EQ(log.with_prefix("[kbd_spike] keyDown").size(), 1u);
}

}  // namespace
}  // namespace talvoro::testing
