/*
 * Checks how decided key edges and raw key presses become commands for the runtime. An edge is
 * dispatched according to the mode, the recording flag and the capture state left by earlier
 * edges, so the outcome depends on their order. Separately, a key code with its flags is
 * classified as an edit signal, and a sender adds the focused application, limits typing signals
 * in time and stays silent for sensitive windows. Everything lands in a command queue that the
 * tests empty and compare.
 */
#include "platform/macos/keyboard_trigger/trigger_dispatch.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/manual_clock.hpp"

namespace talvoro::platform {
namespace {

using core::LogicalRole;
using core::RecordingStateFlag;
using core::RuntimeCommand;
using core::TriggerEdge;

// Empties the queue without waiting, so each call returns only what was posted since the last one.
// Start commands get their role appended, because the label alone would not tell Speak from Ask.
std::vector<std::string> drain(core::RuntimeCommandReceiver& receiver) {
  std::vector<std::string> out;
  while (auto command = receiver.try_receive()) {
    std::string text(core::label(*command));
    if (const auto* start = command->get_if<core::user::RoleCaptureStart>()) {
      text += ":" + std::string(common::variant_name(start->intent));
    }
    out.push_back(text);
  }
  return out;
}

struct Edge {
  // What the runtime reports at the moment of this edge, not what it becomes afterwards.
  RecordingStateFlag::Value state;
  TriggerEdge edge;
  LogicalRole role;
  std::vector<std::string> posted;
};

struct DispatchCase {
  std::string name;
  // False means hold mode, where the Up edge stops the recording.
  bool toggle;
  std::vector<Edge> edges;
};

class DispatchSequences : public ::testing::TestWithParam<DispatchCase> {};

// The queue, flag and capture state live for the whole case, so a wrong transition shows up in a
// later edge. Draining after each edge ties every command to the edge that caused it.
TEST_P(DispatchSequences, PostTheExpectedCommands) {
  auto queue = core::make_runtime_command_queue();
  RecordingStateFlag recording;
  TapCaptureState capture;
  const auto& edges = GetParam().edges;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    recording.store(edges[i].state);
    dispatch_effect(edges[i].edge, edges[i].role, GetParam().toggle, recording, capture, queue.sender);
    EXPECT_EQ(drain(queue.receiver), edges[i].posted) << "edge " << i;
  }
}

constexpr auto kIdle = RecordingStateFlag::kNoTask;
constexpr auto kRec = RecordingStateFlag::kRecording;
constexpr auto kBusy = RecordingStateFlag::kBusy;
constexpr auto kDown = TriggerEdge::Down;
constexpr auto kUp = TriggerEdge::Up;
const std::string kStartSpeak = "user.role_capture_start:Speak";
const std::string kStartAsk = "user.role_capture_start:Ask";
const std::string kStop = "user.role_capture_stop";
const std::string kBusyHint = "user.role_capture_busy_hint";

// The same Down edge while recording has two outcomes. If Speak began the capture, Ask is ignored
// and only Speak stops it; if this tap holds no capture, any of the voice roles stops it. A busy
// runtime clears the capture, which is why Ask can start two edges later. When a capture is held
// but the runtime is idle, the start must have been lost, so Down starts again.
INSTANTIATE_TEST_SUITE_P(
    Dispatch, DispatchSequences,
    ::testing::Values(
        DispatchCase{"toggle_tap_starts_next_tap_stops",
                     true,
                     {{kIdle, kDown, LogicalRole::Speak, {kStartSpeak}},
                      {kRec, kUp, LogicalRole::Speak, {}},
                      {kRec, kDown, LogicalRole::Speak, {kStop}},
                      {kBusy, kUp, LogicalRole::Speak, {}}}},
        DispatchCase{"hold_down_starts_up_stops",
                     false,
                     {{kIdle, kDown, LogicalRole::Speak, {kStartSpeak}},
                      {kRec, kDown, LogicalRole::Speak, {}},
                      {kRec, kUp, LogicalRole::Speak, {kStop}},
                      {kBusy, kUp, LogicalRole::Speak, {}}}},
        DispatchCase{"busy_state_gives_a_hint_and_clears_the_capture",
                     true,
                     {{kIdle, kDown, LogicalRole::Speak, {kStartSpeak}},
                      {kBusy, kDown, LogicalRole::Ask, {kBusyHint}},
                      {kBusy, kUp, LogicalRole::Ask, {}},
                      {kIdle, kDown, LogicalRole::Ask, {kStartAsk}}}},
        DispatchCase{"recording_started_elsewhere_is_stopped_by_any_role",
                     true,
                     {{kRec, kDown, LogicalRole::Translate, {kStop}}, {kRec, kUp, LogicalRole::Translate, {}}}},
        DispatchCase{"other_roles_are_ignored_while_one_captures",
                     true,
                     {{kIdle, kDown, LogicalRole::Speak, {kStartSpeak}},
                      {kRec, kDown, LogicalRole::Ask, {}},
                      {kRec, kDown, LogicalRole::Speak, {kStop}}}},
        DispatchCase{"lost_start_is_repaired_by_the_next_down",
                     true,
                     // The start was lost, so the runtime is still idle: the next Down starts again.
                     {{kIdle, kDown, LogicalRole::Speak, {kStartSpeak}},
                      {kIdle, kDown, LogicalRole::Speak, {kStartSpeak}}}},
        DispatchCase{"undo_and_send_edges_post_nothing",
                     true,
                     {{kIdle, kDown, LogicalRole::Undo, {}}, {kIdle, kDown, LogicalRole::Send, {}}}}),
    [](const ::testing::TestParamInfo<DispatchCase>& info) { return info.param.name; });

TEST(DispatchEffect, LostStopIsRepairedByTheNextDown) {
  auto queue = core::make_runtime_command_queue();
  RecordingStateFlag recording;
  TapCaptureState capture;
  dispatch_effect(kDown, LogicalRole::Speak, true, recording, capture, queue.sender);
  recording.store(kRec);
  dispatch_effect(kDown, LogicalRole::Speak, true, recording, capture, queue.sender);
  // Throws away both the start and the stop posted so far.
  drain(queue.receiver);  // the stop is "lost": the runtime keeps recording
  // The flag still says recording, so this press must repeat the stop and not begin a new capture,
  // although a stop was already posted.
  dispatch_effect(kDown, LogicalRole::Speak, true, recording, capture, queue.sender);
  EXPECT_EQ(drain(queue.receiver), std::vector<std::string>{kStop});
}

struct KeyCase {
  std::uint16_t keycode;
  std::uint64_t flags;
  // Empty when the key is no edit and must send no signal.
  std::optional<core::AutoDictSignalKind> kind;
};

// Modifiers matter per key. Command (0x100000) makes V a paste and silences A, Control (0x40000)
// silences V, and either one makes Return a modified send. Forward delete (117) stays a delete
// even with Command, and Shift (0x20000) leaves A as typing. Escape, the arrows and function keys
// such as F5 (96) and F20 (90) change no text and give nothing.
TEST(ClassifyEditKey, Table) {
  using K = core::AutoDictSignalKind;
  const std::vector<KeyCase> cases{
      {51, 0, K::Delete},          {117, 0x100000, K::Delete}, {9, 0x100000, K::Paste},  {9, 0x40000, std::nullopt},
      {9, 0, K::Typing},           {36, 0x100000, K::ModifiedEnter}, {36, 0x40000, K::ModifiedEnter},
      {76, 0, K::Enter},           {36, 0, K::Enter},          {0, 0x100000, std::nullopt}, {53, 0, std::nullopt},
      {64, 0, std::nullopt},       {72, 0, std::nullopt},      {79, 0, std::nullopt},   {90, 0, std::nullopt},
      {96, 0, std::nullopt},       {126, 0, std::nullopt},     {49, 0, K::Typing},      {0, 0x20000, K::Typing},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_edit_key(c.keycode, c.flags), c.kind) << "keycode " << c.keycode << " flags " << c.flags;
  }
}

class FixedFocus final : public WindowsFocusProvider {
 public:
  core::FocusSnapshot capture_frontmost() override { return snapshot; }
  bool activate_app(const core::FocusSnapshot&) override { return true; }
  // Public so that a test can replace it before sending, or compare posted commands with it.
  core::FocusSnapshot snapshot{"Notes", "com.example.notes", ""};
};

// Typing goes out at 0 ms and is dropped at 499 ms, while Delete and the send pass at that same
// moment. At 500 ms typing is allowed again, so the interval counts from the last typing signal
// sent; neither the dropped one nor the other kinds restart it.
TEST(EditSignalSender, ThrottlesTypingAndSendsOtherKindsAtOnce) {
  auto queue = core::make_runtime_command_queue();
  testing::ManualClock clock;
  FixedFocus focus;
  EditSignalSender signals(focus, clock);
  using K = core::AutoDictSignalKind;
  signals.send_auto_dict_signal(K::Typing, queue.sender);
  clock.advance(std::chrono::milliseconds(499));
  signals.send_auto_dict_signal(K::Typing, queue.sender);
  signals.send_auto_dict_signal(K::Delete, queue.sender);
  signals.send_auto_dict_signal(K::ModifiedEnter, queue.sender);
  clock.advance(std::chrono::milliseconds(1));
  signals.send_auto_dict_signal(K::Typing, queue.sender);
  std::vector<RuntimeCommand> posted;
  while (auto command = queue.receiver.try_receive()) {
    posted.push_back(*command);
  }
  ASSERT_EQ(posted.size(), 4u);
  EXPECT_EQ(posted[0], RuntimeCommand(core::user::AutoDictEditMutation{K::Typing, focus.snapshot}));
  EXPECT_EQ(posted[1], RuntimeCommand(core::user::AutoDictEditMutation{K::Delete, focus.snapshot}));
  // A modified Return travels as a send intent with its flag set, not as an edit mutation.
  EXPECT_EQ(posted[2], RuntimeCommand(core::user::AutoDictSendIntent{true, focus.snapshot}));
  EXPECT_EQ(posted[3], RuntimeCommand(core::user::AutoDictEditMutation{K::Typing, focus.snapshot}));
}

// Uses Delete because it is not throttled, so an empty queue can only come from the window check.
// The spaces around the application's identifier must not hide the match.
TEST(EditSignalSender, SendsNothingFromASensitiveWindow) {
  auto queue = core::make_runtime_command_queue();
  testing::ManualClock clock;
  FixedFocus focus;
  focus.snapshot = core::FocusSnapshot{"1Password", " 1Password ", ""};
  EditSignalSender signals(focus, clock);
  signals.send_auto_dict_signal(core::AutoDictSignalKind::Delete, queue.sender);
  EXPECT_FALSE(queue.receiver.try_receive().has_value());
}

}  // namespace
}  // namespace talvoro::platform
