/*
 * Feeds Fn and consumer-page key values through the model's HID manager and checks how the key
 * tap's anchor reacts. Most tests install a `KeyTapRig`, send edges with `hid_value` or
 * `flags_changed`, move time with `advance`, then look at the phase and the drained commands. Fn
 * can arrive from both sources, so a repeated edge must not count as a second press. Failure
 * results and devices have to be set on the HID model before `install`, because that is when the
 * manager is created, opened and listed.
 */
#include "platform/macos/fn_hid/fn_hid.hpp"

#include <gtest/gtest.h>

#include "platform/macos/keyboard_trigger/keyboard_trigger_status.hpp"
#include "support/key_tap_rig.hpp"
#include "support/log_capture.hpp"

namespace talvoro::testing {
namespace {

using core::AnchorPhase;
using platform::fn_hid::kConsumerPage;
using platform::fn_hid::kTopCaseFnUsage;
using platform::fn_hid::kTopCasePage;
using std::chrono::milliseconds;

constexpr std::uint16_t kFn = 63;
// Sent as the flags while Fn is down; the same key with flags of 0 is its release.
constexpr std::uint64_t kFnBit = 0x800000;
constexpr std::int64_t kVolumeUp = 0xE9;
// The command a lone Fn press gives, whether it is released early or held past the window.
const std::string kStartSpeak = "user.role_capture_start:Speak";

class FnListener : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can take an installed tap
  // for granted.
  void SetUp() override { ASSERT_TRUE(rig.install()); }

  void hid_fn(bool pressed) { rig.hid_value(kTopCasePage, kTopCaseFnUsage, pressed ? 1 : 0); }

  // Declared before the rig, so it is already capturing when `SetUp` installs the tap and outlives
  // the rig at the end.
  LogCapture log;
  KeyTapRig rig{{fn_scheme_bindings()}};
};

TEST_F(FnListener, IsInstalledOnTheTapsRunLoop) {
  EXPECT_TRUE(log.contains("[macos_kbd_tap] Fn HID 监听已装（TopCase Fn + Consumer 系统键，与 tap 同 runloop）"));
  EXPECT_EQ(rig.model.desktop.hid().managers_open(), 1u);
}

TEST_F(FnListener, FnSeenFromBothSourcesIsOneAnchorPressCountedTwice) {
  // The count does not belong to the rig and may already hold edges from earlier tests, so only
  // differences from this value are compared.
  const std::uint64_t before = platform::fn_observation_count();
  hid_fn(true);
  // The anchor is already down from the HID edge, so this one adds to the count and leaves the
  // open window alone.
  rig.flags_changed(kFn, kFnBit);
  EXPECT_EQ(platform::fn_observation_count(), before + 2);
  EXPECT_EQ(rig.tap->phase(), AnchorPhase::WindowOpen);
  rig.flags_changed(kFn, 0);
  // The second release must find nothing left to end, or one tap would give two commands.
  hid_fn(false);
  EXPECT_EQ(rig.drain(), (std::vector<std::string>{kStartSpeak}));  // one tap: one start
  EXPECT_EQ(platform::fn_observation_count(), before + 4);
}

TEST_F(FnListener, FnFromTheHidListenerAloneWorks) {
  hid_fn(true);
  // Fn is never released here: the window running out is what starts the capture.
  rig.advance(milliseconds(300));
  EXPECT_EQ(rig.drain(), (std::vector<std::string>{kStartSpeak}));
}

TEST_F(FnListener, ASystemKeyWithinTheWindowCancelsTheSolo) {
  hid_fn(true);
  rig.hid_value(kConsumerPage, kVolumeUp, 1);
  rig.hid_value(kConsumerPage, kVolumeUp, 0);
  // Fn is still held at this point, yet the press is spent. Neither the window running out nor the
  // later release of Fn may give a command.
  EXPECT_EQ(rig.tap->phase(), AnchorPhase::Released);
  rig.advance(milliseconds(300));
  hid_fn(false);
  EXPECT_TRUE(rig.drain().empty());
}

TEST_F(FnListener, ASystemKeyAfterTheSoloStartedChangesNothing) {
  hid_fn(true);
  rig.advance(milliseconds(300));
  EXPECT_EQ(rig.drain(), (std::vector<std::string>{kStartSpeak}));
  rig.hid_value(kConsumerPage, kVolumeUp, 1);
  // The same key that cancels within the window is ignored once the capture runs, so changing the
  // volume does not interrupt speech.
  EXPECT_EQ(rig.tap->phase(), AnchorPhase::SoloCapturing);
}

TEST_F(FnListener, SuspendedFnEdgesOnlyCountAndClearPressedKeys) {
  hid_fn(true);
  // Set while the window is open, so the test covers a press that began before the suspension as
  // well as one made during it.
  rig.cells.suspended->store(true);
  const std::uint64_t before = platform::fn_observation_count();
  hid_fn(false);
  hid_fn(true);
  EXPECT_EQ(platform::fn_observation_count(), before + 2);
  EXPECT_EQ(rig.tap->phase(), AnchorPhase::Idle);
  EXPECT_FALSE(rig.tap->window_pending());
  // Runs past the moment when the first press would have started a capture, to show that its
  // window is really gone.
  rig.advance(milliseconds(300));
  EXPECT_TRUE(rig.drain().empty());
}

TEST(FnListenerSystemKeys, DoNothingWhenTheAnchorIsNotFn) {
  KeyTapRig rig;
  ASSERT_TRUE(rig.install());
  // This rig keeps its default bindings, where key 61 opens the window. With Fn as the anchor, the
  // system key below would have moved the phase to Released.
  rig.flags_changed(61, 0x40);
  rig.hid_value(kConsumerPage, kVolumeUp, 1);
  EXPECT_EQ(rig.tap->phase(), AnchorPhase::WindowOpen);
}

TEST(FnListenerFailures, FallBackToModifierChanges) {
  {
    LogCapture log;
    KeyTapRig rig{{fn_scheme_bindings()}};
    // Has to come before `install`, which opens the manager. The installation still succeeds,
    // because the modifier changes can carry Fn alone.
    rig.model.desktop.hid().set_open_result(platform::kHostIoReturnNotPermitted);
    ASSERT_TRUE(rig.install());
    EXPECT_TRUE(log.contains("[macos_kbd_tap] ⚠ Fn HID 监听：IOHIDManagerOpen 失败 IOReturn=0xe00002e2（多半输入监控未授权）→ "
                             "Fn 绑定退回 flagsChanged 通路"));
    rig.hid_value(kTopCasePage, kTopCaseFnUsage, 1);  // not delivered: the manager is not open
    EXPECT_EQ(rig.tap->phase(), AnchorPhase::Idle);
    rig.flags_changed(kFn, kFnBit);
    rig.flags_changed(kFn, 0);
    EXPECT_EQ(rig.drain(), (std::vector<std::string>{kStartSpeak}));
  }
  {
    LogCapture log;
    KeyTapRig rig{{fn_scheme_bindings()}};
    // Fails an earlier step than the block above: there is no manager at all, and `install` must
    // still return true.
    rig.model.desktop.hid().fail_creates(1);
    ASSERT_TRUE(rig.install());
    EXPECT_TRUE(log.contains("[macos_kbd_tap] ⚠ Fn HID 监听：IOHIDManagerCreate 失败 → Fn 绑定退回 flagsChanged 通路"));
  }
}

TEST(FnValueTrampoline, RoutesTopCaseFnAndConsumerPresses) {
  std::vector<std::string> calls;
  platform::fn_hid::FnListenerContext context;
  context.fn_edge = [&calls](bool pressed) { calls.push_back(pressed ? "fn down" : "fn up"); };
  context.system_key = [&calls] { calls.push_back("system key"); };
  platform::fn_hid::fn_value_trampoline(&context, {kTopCasePage, kTopCaseFnUsage}, 1);
  platform::fn_hid::fn_value_trampoline(&context, {kTopCasePage, kTopCaseFnUsage}, 0);
  platform::fn_hid::fn_value_trampoline(&context, {kConsumerPage, kVolumeUp}, 1);
  // Of the six calls three are recorded. A consumer key's release, another usage on the top-case
  // page and a null context each have to end without a callback.
  platform::fn_hid::fn_value_trampoline(&context, {kConsumerPage, kVolumeUp}, 0);
  platform::fn_hid::fn_value_trampoline(&context, {kTopCasePage, 4}, 1);
  platform::fn_hid::fn_value_trampoline(nullptr, {kTopCasePage, kTopCaseFnUsage}, 1);
  EXPECT_EQ(calls, (std::vector<std::string>{"fn down", "fn up", "system key"}));
}

TEST(SpikeDiagnostics, ListDevicesAndLogValuesWithTheirSpacing) {
  LogCapture log;
  platform::KeyTapSettings settings;
  settings.diagnostics = true;
  KeyTapRig rig({fn_scheme_bindings(), core::VoiceTriggerMode::Toggle, settings});
  platform::HostHidDevice keyboard;
  keyboard.properties = {{"Product", std::string("Built-in Keyboard")}, {"Transport", std::string("SPI")},
                         {"VendorID", std::int64_t{0x5ac}}, {"ProductID", std::int64_t{0x342}}};
  keyboard.conforms_to = {{1, 6}};
  // Usage 3 occurs twice but is listed once in the log line, while both consumer elements are
  // counted.
  keyboard.elements = {{0xFF, 3}, {0xFF, 4}, {0xFF, 3}, {0x0C, 0xE9}, {0x0C, 0xEA}};
  platform::HostHidDevice mouse;
  mouse.properties = {{"Product", std::string(300, 'm')}};
  mouse.conforms_to = {{1, 2}};
  // No element on either page of interest, so this device is left out of the total: three are
  // added and the log reports 2.
  mouse.elements = {{1, 0x30}};
  platform::HostHidDevice remote;
  // With no properties, texts are logged as "?" and numbers as -1. The sign takes one of the six
  // places, so -1 appears as "-0x001" where a real number looks like "0x05ac".
  remote.elements = {{0x0C, 0xCD}};
  rig.model.desktop.hid().add_device(keyboard);
  rig.model.desktop.hid().add_device(mouse);
  rig.model.desktop.hid().add_device(remote);
  ASSERT_TRUE(rig.install());

  EXPECT_TRUE(log.contains("[kbd_spike] hid device: product=\"Built-in Keyboard\" vendor=0x05ac product_id=0x0342 "
                           "transport=SPI keyboard=true topcase_fn=true topcase_usages=[0x03, 0x04] consumer_elems=2"));
  EXPECT_TRUE(log.contains("[kbd_spike] hid device: product=\"?\" vendor=-0x001 product_id=-0x001 transport=? "
                           "keyboard=false topcase_fn=false topcase_usages=[] consumer_elems=1"));
  EXPECT_TRUE(log.contains("[kbd_spike] hid 诊断就绪：含感兴趣元素的设备 2 台，订阅 page 0x00FF/0x0C 值事件"));

  rig.hid_value(kConsumerPage, kVolumeUp, 1);
  // Becomes the dt_ms of the second value. The first has nothing before it and shows "-".
  rig.advance(milliseconds(42));
  // Diagnostics log this value although it is neither the Fn usage nor a press.
  rig.hid_value(kTopCasePage, 5, 0);
  EXPECT_TRUE(log.contains("[kbd_spike] hid value page=0x000c usage=0x00e9 value=1 dt_ms=-"));
  EXPECT_TRUE(log.contains("[kbd_spike] hid value page=0x00ff usage=0x0005 value=0 dt_ms=42"));
}

TEST(SpikeDiagnostics, ReportFailuresAndAnEmptyDeviceList) {
  LogCapture log;
  platform::KeyTapSettings settings;
  settings.diagnostics = true;
  KeyTapRig rig({fn_scheme_bindings(), core::VoiceTriggerMode::Toggle, settings});
  // The failed open does not stop the listing of devices, so both lines are expected. The second
  // one appears because no device was added.
  rig.model.desktop.hid().set_open_result(platform::kHostIoReturnNotPermitted);
  ASSERT_TRUE(rig.install());
  EXPECT_TRUE(log.contains("[kbd_spike] IOHIDManagerOpen 失败 IOReturn=0xe00002e2 → HID 值订阅不可用（设备枚举仍尝试）"));
  EXPECT_TRUE(log.contains("[kbd_spike] hid 设备枚举：CopyDevices 返回空"));
}

TEST(DeviceProperties, ReadTextsThatFitTheBufferAndNumbers) {
  platform::HostHidDevice device;
  // 255 bytes is the longest text that fits; one more gives no value at all rather than a
  // shortened one.
  device.properties = {{"Fits", std::string(255, 'a')},   {"TooLong", std::string(256, 'a')},
                       {"Broken", std::string("a\xff")},  {"Number", std::int64_t{-7}},
                       {"Flag", true}};
  EXPECT_EQ(platform::fn_hid::device_string_property(device, "Fits"), std::string(255, 'a'));
  EXPECT_EQ(platform::fn_hid::device_string_property(device, "TooLong"), std::nullopt);
  // The byte 0xff is not valid UTF-8 and is replaced by U+FFFD, written here as its three bytes,
  // so the rest of the text is kept.
  EXPECT_EQ(platform::fn_hid::device_string_property(device, "Broken"), std::string("a\xef\xbf\xbd"));
  EXPECT_EQ(platform::fn_hid::device_string_property(device, "Number"), std::nullopt);
  EXPECT_EQ(platform::fn_hid::device_number_property(device, "Number"), -7);
  // Types are not converted: a flag is no number, just as a number is no text above.
  EXPECT_EQ(platform::fn_hid::device_number_property(device, "Flag"), std::nullopt);
  EXPECT_EQ(platform::fn_hid::device_number_property(device, "Missing"), std::nullopt);
}

}  // namespace
}  // namespace talvoro::testing
