// Recording start on the runtime, over the service doubles and the manual timers: what each start
// source announces and arms, the sign-in gate, capture failures and the silent cancel.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/read_model/event_payloads.hpp"
#include "core/title_match/title_match.hpp"
#include "runtime_fixture.hpp"
#include "support/json_lines.hpp"

namespace talvoro::app {
namespace {

using core::PressType;
using testing::PostedCommands;
using testing::RuntimeFixture;
using testing::task_state;
using namespace std::chrono_literals;

// The empty middle field stands for an event without a particular target window. Equality covers
// it, so an event sent to one window alone would not match.
framework::EmittedEvent event(std::string name, common::json::Json payload) {
  return framework::EmittedEvent{std::move(name), std::nullopt, std::move(payload)};
}

// The fixture's timers stand still until a test advances them, so limits of many minutes are
// checked without waiting. Commands that a timer posts stay in a queue for the test and are not
// carried out, which keeps the state as the start left it.
class RecordingStartTest : public ::testing::Test {
 protected:
  // The capture the next start gets; the returned feed sees whether it was asked to stop.
  testing::FakeCaptureFeed arm_capture() {
    // Has to be called before the start that is to use it, since it sets the answer for the next
    // one. The session goes to the runtime and the feed stays with the test, which is how a test
    // can see the stop flag after the runtime has dropped the recording.
    testing::FakeCapture capture = testing::make_fake_capture();
    fixture.audio_capture->next_start = std::move(capture.session);
    return capture.feed;
  }

  // Returns once the start has finished, whether it succeeded, was refused or failed. The tests
  // find out which from the coordinator, the events and the log.
  void start(PressType press_type, RecordingStartSource source) {
    const auto entry = fixture.run(fixture.runtime->start_recording_with_press_type(press_type, source));
    ASSERT_TRUE(RuntimeFixture::finished(entry));
  }

  // A role-capture start that waits on something with `limit`: it is still waiting just before the
  // limit and has returned at it.
  void start_until_its_limit_passes(std::chrono::milliseconds limit) {
    const auto entry = fixture.run(
        fixture.runtime->start_recording_with_press_type(PressType::Short, RecordingStartSource::role_capture));
    // The sleep must be registered before the timers move, or it would be counted from the later
    // time and the check at the limit would fail. For a limit of 5000 ms the clock then goes to
    // 4999 ms, where the start is still waiting, and on to 5000 ms, where it has to return.
    ASSERT_TRUE(testing::eventually([&] { return fixture.timers.pending_for(limit) == 1; }));
    fixture.timers.advance(limit - 1ms);
    // This waits 20 ms of real time, which gives the coroutine a chance to return too early if it
    // were going to.
    EXPECT_FALSE(entry.wait_for(20ms));
    fixture.timers.advance(1ms);
    ASSERT_TRUE(RuntimeFixture::finished(entry));
  }

  void cancel() {
    const auto entry = fixture.run(fixture.runtime->cancel_active_recording_without_history());
    ASSERT_TRUE(RuntimeFixture::finished(entry));
  }

  // Gives an empty string when no task is open, so a comparison with an earlier trace id fails
  // cleanly instead of reading through a null pointer.
  std::string trace_id() const {
    const core::TaskContext* task = fixture.runtime->coordinator().current();
    return task != nullptr ? task->trace_id : std::string{};
  }

  std::string read_model_state() const { return (*fixture.read_model->read())->current_state; }

  std::vector<common::json::Json> error_log_lines() const {
    return testing::read_json_lines(fixture.telemetry_dir.path() / "error_logs.jsonl");
  }

  RuntimeFixture fixture{nullptr, PostedCommands::ToTest};
};

// Covers the full course of a main key start. The press is announced as "pending", because the
// runtime cannot yet know whether the key will be held. The hold timer and the recording timeout
// are both armed with the task's trace id, so the commands they post can be matched to this
// recording.
TEST_F(RecordingStartTest, AMainKeyStartOpensTheTaskAnnouncesPendingAndArmsTheHoldAndTimeoutTimers) {
  arm_capture();
  start(PressType::Short, RecordingStartSource::main_key);

  const core::TaskContext* task = fixture.runtime->coordinator().current();
  ASSERT_NE(task, nullptr);
  const std::string trace = task->trace_id;
  EXPECT_EQ(task->state, core::TaskState::Recording);
  EXPECT_TRUE(task->record_start_at.has_value());
  EXPECT_TRUE(task->asr_start_at.has_value());  // the stream starts with the recording
  EXPECT_EQ(fixture.recording_state->load(), core::RecordingStateFlag::kRecording);
  EXPECT_THAT(fixture.events.events(), ::testing::ElementsAre(task_state("recording", trace, "pending")));
  EXPECT_EQ(read_model_state(), "recording");

  ASSERT_EQ(fixture.audio_capture->starts.size(), 1u);
  EXPECT_EQ(fixture.audio_capture->starts[0].frame_capacity, 65536u);
  EXPECT_EQ(fixture.audio_capture->starts[0].device_id, std::nullopt);
  EXPECT_THAT(fixture.asr->preconnect_traces, ::testing::ElementsAre(trace));
  EXPECT_TRUE(fixture.log.contains("[coordinator] new task task_id=" + task->task_id + ", trace_id=" + trace));
  EXPECT_TRUE(fixture.log.contains("[focus] 捕获焦点: app=unknown, title " + core::title_match::title_log_label("")));
  EXPECT_TRUE(fixture.log.contains("[runtime] streaming ASR started trace=" + trace + ", hotwords=0"));
  EXPECT_TRUE(fixture.log.contains("[runtime] audio capture started"));
  // The warm-up and the caret read run beside the start and may finish after it, so they are
  // polled for, while the checks above hold as soon as the start has returned.
  EXPECT_TRUE(testing::eventually([&] { return fixture.asr->prewarm_traces.size() == 1; }));
  EXPECT_TRUE(testing::eventually([&] { return fixture.caret_reads->context_reads == 1; }));

  // Hold timer, recording timeout, and the streaming run waits for nothing: two sleeps.
  fixture.advance_when_pending(2, 500ms);
  const auto held = fixture.next_posted();
  ASSERT_TRUE(held.has_value());
  // The whole command is compared, trace id included. The id is what ties a timer to its recording
  // if another one has begun by the time it fires.
  EXPECT_EQ(*held, core::RuntimeCommand(core::internal::StartHoldThresholdElapsed{trace}));

  // The hold timer has already used up 500 ms. Advancing by 599,499 ms brings the total to 599,999
  // ms, one millisecond short of the timeout, and the last step reaches 600 s exactly.
  fixture.advance_when_pending(1, 600s - 500ms - 1ms);
  EXPECT_FALSE(fixture.posted.receiver.try_receive().has_value());
  fixture.timers.advance(1ms);
  const auto timed_out = fixture.next_posted();
  ASSERT_TRUE(timed_out.has_value());
  EXPECT_EQ(*timed_out, core::RuntimeCommand(core::internal::RecordingTimeout{trace}));
}

// One runtime per case.
TEST(RecordingStartCasesTest, EachSourceAnnouncesItsPressTypeAndArmsItsOwnTimer) {
  // The rows show that the source, not just the press type, decides what a start does. A
  // translation from the third key is announced as "pending", arms a hold timer and reads no caret
  // context, while the same press type from role_capture is announced as "translation", arms no
  // hold timer and does read it.
  struct Case {
    PressType press_type;
    RecordingStartSource source;
    std::string announced;
    bool reads_context;
    // What comes 500 ms after the start; none: only the recording timeout, 600 s after it.
    std::optional<core::RuntimeCommand> (*at_500ms)(const std::string& trace);
  };
  const Case cases[] = {
      {PressType::Short, RecordingStartSource::main_key, "pending", true,
       [](const std::string& trace) -> std::optional<core::RuntimeCommand> {
         return core::internal::StartHoldThresholdElapsed{trace};
       }},
      {PressType::Translation, RecordingStartSource::third_key, "pending", false,
       [](const std::string& trace) -> std::optional<core::RuntimeCommand> {
         return core::internal::ThirdKeyHoldThresholdElapsed{trace};
       }},
      {PressType::Short, RecordingStartSource::role_capture, "short", true,
       [](const std::string&) -> std::optional<core::RuntimeCommand> { return std::nullopt; }},
      {PressType::HelpMeDo, RecordingStartSource::role_capture, "help_me_do", true,
       [](const std::string&) -> std::optional<core::RuntimeCommand> { return std::nullopt; }},
      {PressType::Translation, RecordingStartSource::role_capture, "translation", true,
       [](const std::string&) -> std::optional<core::RuntimeCommand> { return std::nullopt; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.announced + " from source " + std::to_string(static_cast<int>(c.source)));
    RuntimeFixture fixture{nullptr, PostedCommands::ToTest};
    testing::FakeCapture capture = testing::make_fake_capture();
    fixture.audio_capture->next_start = std::move(capture.session);
    const auto entry = fixture.run(fixture.runtime->start_recording_with_press_type(c.press_type, c.source));
    ASSERT_TRUE(RuntimeFixture::finished(entry));
    const std::string trace = fixture.runtime->coordinator().current()->trace_id;
    EXPECT_THAT(fixture.events.events(), ::testing::ElementsAre(task_state("recording", trace, c.announced)));

    const std::optional<core::RuntimeCommand> expected = c.at_500ms(trace);
    // Two sleeps are expected where the source arms a hold timer, otherwise the recording timeout
    // alone. Waiting for the right number first makes sure that the timers in question are
    // registered before time moves.
    fixture.advance_when_pending(expected ? 2 : 1, 500ms);
    if (expected) {
      EXPECT_EQ(fixture.next_posted(), expected);
    }
    fixture.advance_when_pending(1, 600s - 500ms);
    EXPECT_EQ(fixture.next_posted(), core::RuntimeCommand(core::internal::RecordingTimeout{trace}));
    // The queue must be empty after the timeout, which shows that the 500 ms timer posted once and
    // that a source without one posted nothing unexpected.
    EXPECT_FALSE(fixture.posted.receiver.try_receive().has_value());
    EXPECT_EQ(fixture.caret_reads->context_reads.load(), c.reads_context ? 1 : 0);
  }
}

TEST_F(RecordingStartTest, TheRecordingTimeoutCountsFromTheCaptureAnswerNotFromThePress) {
  // Holding the answer separates the press from the moment the capture responds, so time can pass
  // between the two.
  fixture.audio_capture->hold_next_answer = true;
  const auto entry =
      fixture.run(fixture.runtime->start_recording_with_press_type(PressType::Short, RecordingStartSource::role_capture));
  ASSERT_TRUE(testing::eventually([&] { return fixture.audio_capture->answer_is_held(); }));
  EXPECT_FALSE(entry.wait_for(20ms));  // the start waits for the capture
  // These 1.5 s must not count towards the timeout. If the timeout ran from the press, it would
  // come 598.5 s after the answer, and the check at 599.999 s below would already find a command
  // in the queue.
  fixture.timers.advance(1500ms);
  ASSERT_TRUE(fixture.audio_capture->answer_held(testing::make_fake_capture().session));
  ASSERT_TRUE(RuntimeFixture::finished(entry));
  const std::string trace = trace_id();

  fixture.advance_when_pending(1, 600s - 1ms);
  EXPECT_FALSE(fixture.posted.receiver.try_receive().has_value());
  fixture.timers.advance(1ms);
  EXPECT_EQ(fixture.next_posted(), core::RuntimeCommand(core::internal::RecordingTimeout{trace}));
}

TEST_F(RecordingStartTest, NoContextIsReadFromASensitiveWindow) {
  // The name has a blank on either side and the executable id is a made-up one, so the window has
  // to be recognized by its name with the blanks ignored. The task keeps the name as it was
  // reported, blanks included.
  fixture.focus->set_frontmost(core::FocusSnapshot{.app_name = " 1Password ", .app_executable = "com.example.pw", .window_title = ""});
  arm_capture();
  start(PressType::Short, RecordingStartSource::role_capture);
  ASSERT_NE(fixture.runtime->coordinator().current(), nullptr);
  EXPECT_EQ(fixture.runtime->coordinator().current()->focus.app_name, " 1Password ");
  fixture.advance_when_pending(1, 1ms);  // the start is over; a spawned read would have run by now
  EXPECT_EQ(fixture.caret_reads->context_reads.load(), 0);
}

TEST_F(RecordingStartTest, DuckingIsDeferredBy220MsWhenMuteDuringRecordingIsOn) {
  ASSERT_TRUE(fixture.preferences->save_preference_blocking("mute_during_recording_enabled", "true"));
  arm_capture();
  start(PressType::Short, RecordingStartSource::role_capture);
  const std::string trace = trace_id();
  // Two sleeps are pending here: the deferred ducking and the recording timeout. At 219 ms nothing
  // may have been posted, and one more millisecond has to bring the ducking command with the trace
  // id of this recording.
  fixture.advance_when_pending(2, 219ms);
  EXPECT_FALSE(fixture.posted.receiver.try_receive().has_value());
  fixture.timers.advance(1ms);
  EXPECT_EQ(fixture.next_posted(), core::RuntimeCommand(core::internal::EnableAudioDuckingDeferred{trace}));
}

TEST_F(RecordingStartTest, TheSignInGateRefusesOnlyOnceItIsReadyWithoutAUser) {
  // This makes the gate ready without a signed-in user, which is the combination that blocks. A
  // gate that has not been marked at all lets the recording through, as the next test shows.
  fixture.proxy_credentials->mark_voice_gate_ready(false);
  start(PressType::Short, RecordingStartSource::role_capture);

  EXPECT_TRUE(fixture.log.contains("[runtime] recording blocked: not signed in → ERR_LOGIN_001 lite toast"));
  EXPECT_THAT(fixture.events.events(),
              ::testing::ElementsAre(event("error_notice", to_json(ErrorNoticePayload{"ERR_LOGIN_001", "未登录"}))));
  // The refusal comes before the capture is asked for, so the microphone is not opened for a user
  // who is not signed in, and no task is left behind.
  EXPECT_TRUE(fixture.audio_capture->starts.empty());
  EXPECT_EQ(fixture.runtime->coordinator().current(), nullptr);

  fixture.proxy_credentials->mark_voice_gate_ready(true);
  arm_capture();
  start(PressType::Short, RecordingStartSource::role_capture);
  EXPECT_NE(fixture.runtime->coordinator().current(), nullptr);
}

TEST_F(RecordingStartTest, BeforeTheGateIsReadyRecordingProceeds) {
  arm_capture();
  start(PressType::Short, RecordingStartSource::main_key);
  EXPECT_NE(fixture.runtime->coordinator().current(), nullptr);
  EXPECT_TRUE(fixture.events.named("error_notice").empty());
}

// The capture is started before the coordinator is asked for a task. When the coordinator already
// has one, the new capture has to be stopped again, or the microphone would stay open with no task
// to own it. The task that was there first keeps its trace id, and no events are sent.
TEST_F(RecordingStartTest, ARefusedTaskStopsTheCaptureAsSoonAsItAnswers) {
  ASSERT_NE(fixture.runtime->coordinator().start_task(PressType::Short, {}), nullptr);
  const std::string busy_trace = trace_id();
  const testing::FakeCaptureFeed feed = arm_capture();
  start(PressType::Short, RecordingStartSource::main_key);

  EXPECT_TRUE(fixture.log.contains("[runtime] start recording ignored: coordinator refused new task"));
  // The stop happens once the capture has answered, which may be after the start has returned, so
  // the log line is waited for. The stop flag is read after that.
  EXPECT_TRUE(fixture.logged("[runtime] early-started capture stopped (task refused)"));
  EXPECT_TRUE(feed.stop->load());
  EXPECT_EQ(trace_id(), busy_trace);
  EXPECT_TRUE(fixture.events.events().empty());
  EXPECT_TRUE(fixture.asr->preconnect_traces.empty());
}

// One runtime per case.
TEST(RecordingStartCasesTest, ACaptureThatFailsEndsTheTaskSilentlyWithMicrophoneGuidance) {
  struct Case {
    std::optional<platform::CaptureStartResult> answer;  // none: the capture side drops the answer
    std::string log_line;
    std::string code;
    std::string message;
  };
  const Case cases[] = {
      {std::nullopt, "[runtime] audio capture start channel failed", "ERR_AUD_002", "音频线程通信失败"},
      {platform::CaptureStartResult(std::unexpected(std::string("no input device"))),
       "[runtime] audio capture start failed: no input device", "ERR_AUD_001", "no input device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Both sources are tried because the main key arms a hold timer and role_capture does not. A
    // failed start has to clean up after either of them.
    for (const RecordingStartSource source : {RecordingStartSource::main_key, RecordingStartSource::role_capture}) {
      RuntimeFixture fixture{nullptr, PostedCommands::ToTest};
      // The failure is built again from its text for each source, so the constant table stays
      // intact while the result is handed over to the capture double. Without an answer the double
      // is left unset, which is the row with the dropped channel.
      if (c.answer) {
        fixture.audio_capture->next_start = platform::CaptureStartResult(std::unexpected(c.answer->error()));
      }
      const auto entry = fixture.run(fixture.runtime->start_recording_with_press_type(PressType::Short, source));
      ASSERT_TRUE(RuntimeFixture::finished(entry));

      const auto events = fixture.events.events();
      ASSERT_EQ(events.size(), 3u);
      // The trace id is taken from the first event, since the coordinator has no current task by
      // now. It is then expected again in the idle event, so the pages can tell which task has
      // ended.
      const auto trace = events[0].payload["trace_id"].get<std::string>();
      EXPECT_EQ(events[1], event("permission_guidance_requested",
                                 to_json(PermissionGuidanceRequestedPayload{"microphone"})));
      EXPECT_EQ(events[2], task_state("idle", trace, std::nullopt));
      EXPECT_TRUE(fixture.log.contains(c.log_line));
      // The connection to the recognition service is opened ahead of the capture's answer, so a
      // failed capture has to abort it as well.
      EXPECT_TRUE(*fixture.asr->last_preconnect_aborted);
      EXPECT_EQ(fixture.runtime->coordinator().current(), nullptr);
      EXPECT_EQ(fixture.recording_state->load(), core::RecordingStateFlag::kNoTask);
      EXPECT_EQ((*fixture.read_model->read())->current_state, "idle");
      // The error-log line is written, off the loop.
      ASSERT_TRUE(testing::eventually([&] {
        return testing::read_json_lines(fixture.telemetry_dir.path() / "error_logs.jsonl").size() == 1;
      }));
      const auto line = testing::read_json_lines(fixture.telemetry_dir.path() / "error_logs.jsonl")[0];
      EXPECT_EQ(line.dump().find(c.code) != std::string::npos, true);
      // Nothing is left armed: not even the recording timeout.
      ASSERT_TRUE(testing::eventually([&] { return fixture.timers.pending() == 0; }));
      // Going past the timeout shows that the failed recording no longer posts anything, which a
      // count of pending timers alone would not prove.
      fixture.timers.advance(600s);
      EXPECT_FALSE(fixture.posted.receiver.try_receive().has_value());
    }
  }
}

// A device open that hangs must not hold the command loop: the start fails at its limit as a capture
// error, and the capture that answers after all is stopped at once.
TEST_F(RecordingStartTest, ACaptureThatDoesNotAnswerFailsTheStartAtItsLimit) {
  // The limit is read from the default timings, but the message below spells it out as 5000 ms. A
  // change of the default needs a change of that text too.
  constexpr auto kLimit = RecordingTimings{}.capture_start_limit;
  fixture.audio_capture->hold_next_answer = true;
  // A fatal failure inside a helper leaves the helper but not the test. This macro ends the test
  // as well, so the checks below do not run on a start that is still waiting.
  ASSERT_NO_FATAL_FAILURE(start_until_its_limit_passes(kLimit));

  const std::string failure = "audio capture did not answer within 5000 ms";
  EXPECT_TRUE(fixture.log.contains("[runtime] audio capture start failed: " + failure));
  const auto events = fixture.events.events();
  ASSERT_EQ(events.size(), 3u);
  const auto trace = events[0].payload["trace_id"].get<std::string>();
  EXPECT_EQ(events[1], event("permission_guidance_requested", to_json(PermissionGuidanceRequestedPayload{"microphone"})));
  EXPECT_EQ(events[2], task_state("idle", trace, std::nullopt));
  EXPECT_TRUE(*fixture.asr->last_preconnect_aborted);
  EXPECT_EQ(fixture.runtime->coordinator().current(), nullptr);
  ASSERT_TRUE(testing::eventually([&] { return error_log_lines().size() == 1; }));
  EXPECT_EQ(error_log_lines()[0]["error_code"], "ERR_AUD_001");

  // The device answers after the start has already failed. The late session must still be taken
  // over and stopped, because no recording is left that could stop it later.
  testing::FakeCapture late = testing::make_fake_capture();
  const testing::FakeCaptureFeed late_feed = late.feed;
  ASSERT_TRUE(fixture.audio_capture->answer_held(std::move(late.session)));
  EXPECT_TRUE(fixture.logged("[runtime] early-started capture stopped (start failed)"));
  EXPECT_TRUE(late_feed.stop->load());
}

// An accessibility read that hangs fails the start at its limit, as a capture error without the
// microphone guidance: the microphone is not at fault. The capture already started is stopped.
TEST_F(RecordingStartTest, AFocusSnapshotThatHangsFailsTheStartAtItsLimit) {
  // The focus snapshot has a limit of its own, 3000 ms, as the log line below spells out. The
  // capture is armed normally, so the hang can come from the snapshot alone.
  constexpr auto kLimit = RecordingTimings{}.focus_snapshot_limit;
  const testing::FakeCaptureFeed feed = arm_capture();
  fixture.focus->hold_snapshots();
  // The blocking pool is joined at teardown, so the held snapshot must end first, whatever fails.
  struct ReleaseSnapshots {
    // A share of the focus double is held here, and the destructor releases the snapshots when the
    // test body is left, including through a failed ASSERT. The object is a local, so this happens
    // before the fixture and its pool are torn down.
    std::shared_ptr<testing::FakeFocusProvider> focus;
    ~ReleaseSnapshots() { focus->release_snapshots(); }
  } const release_before_teardown{fixture.focus};

  ASSERT_NO_FATAL_FAILURE(start_until_its_limit_passes(kLimit));

  EXPECT_TRUE(fixture.log.contains("[runtime] audio capture start failed: focus snapshot not taken within 3000 ms"));
  const auto events = fixture.events.events();
  // Two events and not three: the permission guidance that a failed capture sends is missing here.
  // The error log still gets ERR_AUD_001.
  ASSERT_EQ(events.size(), 2u);
  const auto trace = events[0].payload["trace_id"].get<std::string>();
  EXPECT_EQ(events[0], task_state("recording", trace, "short"));
  EXPECT_EQ(events[1], task_state("idle", trace, std::nullopt));
  // No connection to the recognition service was opened, so this failure comes earlier in the
  // start than that of the capture, where an open connection had to be aborted.
  EXPECT_TRUE(fixture.asr->preconnect_traces.empty());
  EXPECT_EQ(fixture.runtime->coordinator().current(), nullptr);
  EXPECT_TRUE(fixture.logged("[runtime] early-started capture stopped (start failed)"));
  EXPECT_TRUE(feed.stop->load());
  ASSERT_TRUE(testing::eventually([&] { return error_log_lines().size() == 1; }));
  EXPECT_EQ(error_log_lines()[0]["error_code"], "ERR_AUD_001");
}

// For a third key press a failed capture ends like a silent cancel. The idle event carries an
// empty trace id, and there is neither permission guidance nor an error log line, in contrast to
// the same failure from the main key or role_capture.
TEST_F(RecordingStartTest, AThirdKeyRecordingWhoseCaptureFailsDisappearsWithoutATrace) {
  fixture.audio_capture->next_start = platform::CaptureStartResult(std::unexpected(std::string("busy")));
  start(PressType::Translation, RecordingStartSource::third_key);

  const auto events = fixture.events.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload["state"], "recording");
  EXPECT_EQ(events[1], task_state("idle", "", std::nullopt));
  EXPECT_EQ(fixture.runtime->coordinator().current(), nullptr);
  EXPECT_EQ(fixture.recording_state->load(), core::RecordingStateFlag::kNoTask);
  EXPECT_TRUE(*fixture.asr->last_preconnect_aborted);
  EXPECT_TRUE(error_log_lines().empty());

  // The timers of the cancelled recording are gone; the next press starts afresh.
  ASSERT_TRUE(testing::eventually([&] { return fixture.timers.pending() == 0; }));
  // 500 ms is when the hold timer of this press would have posted its command. An empty queue
  // shows that it was cancelled together with the recording.
  fixture.timers.advance(500ms);
  EXPECT_FALSE(fixture.posted.receiver.try_receive().has_value());
  arm_capture();
  start(PressType::Short, RecordingStartSource::main_key);
  EXPECT_NE(fixture.runtime->coordinator().current(), nullptr);
}

// The process ends during a recording: the loop stops and the runtime goes, and with it the recording's
// capture, so that the microphone never stays open and no capture thread outlives the runtime.
TEST_F(RecordingStartTest, ARecordingOpenWhenTheLoopStopsHasItsCaptureStopped) {
  const testing::FakeCaptureFeed feed = arm_capture();
  start(PressType::Short, RecordingStartSource::main_key);
  // The flag has to be clear before the loop runs, otherwise the check at the end could pass
  // because of an earlier stop.
  ASSERT_FALSE(feed.stop->load());
  fixture.start_loop();
  ASSERT_TRUE(fixture.stop_loop());
  EXPECT_TRUE(feed.stop->load());
}

TEST_F(RecordingStartTest, TheSilentCancelStopsTheCaptureAndForgetsTheTask) {
  const testing::FakeCaptureFeed feed = arm_capture();
  start(PressType::Translation, RecordingStartSource::third_key);
  // The events of the start are dropped, so that the list below holds what the cancel itself
  // sends: a single idle event with an empty trace id.
  fixture.events.clear();
  cancel();

  EXPECT_TRUE(feed.stop->load());
  EXPECT_EQ(fixture.runtime->coordinator().current(), nullptr);
  EXPECT_EQ(fixture.recording_state->load(), core::RecordingStateFlag::kNoTask);
  EXPECT_THAT(fixture.events.events(), ::testing::ElementsAre(task_state("idle", "", std::nullopt)));
  EXPECT_EQ(read_model_state(), "idle");
  ASSERT_TRUE(testing::eventually([&] { return fixture.timers.pending() == 0; }));
  // Advancing by the full timeout shows that neither the hold timer nor the recording timeout
  // outlives the cancel. No error is logged either, since a cancel is not a failure.
  fixture.timers.advance(600s);
  EXPECT_FALSE(fixture.posted.receiver.try_receive().has_value());
  EXPECT_TRUE(error_log_lines().empty());
}

// One runtime per case.
TEST(RecordingStartCasesTest, TheStreamingDecisionFollowsTheSwitchTheLanguageAndMock) {
  struct Case {
    std::map<std::string, std::string, std::less<>> environment;
    PressType press_type;
    std::string source_language;
    bool streams;
    bool warms_up;
  };
  // The rows differ in one point at a time. " OFF " shows that blanks and case are ignored, and
  // "2" that an unknown value leaves streaming on. With the switch at "0", a translation from "ja"
  // still streams and one from "en" does not. MOCK_ASR turns off both the stream and the warm-up,
  // even for "ja".
  const Case cases[] = {
      {{}, PressType::Short, "zh", true, true},
      {{{"ASR_STREAMING", " OFF "}}, PressType::Short, "zh", false, true},
      {{{"ASR_STREAMING", ""}}, PressType::Short, "zh", false, true},
      {{{"ASR_STREAMING", "2"}}, PressType::Short, "zh", true, true},
      {{{"ASR_STREAMING", "0"}}, PressType::Translation, "ja", true, true},  // multilingual always streams
      {{{"ASR_STREAMING", "0"}}, PressType::Translation, "en", false, true},
      {{{"MOCK_ASR", "1"}}, PressType::Translation, "ja", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.environment) + " " + c.source_language);
    RuntimeFixture fixture{nullptr, PostedCommands::ToTest};
    // The environment has to be in place before the start, which is where the streaming decision
    // is made.
    fixture.environment = c.environment;
    // The second destination is tried if the first save returns false, so one loop can serve all
    // the source languages. The source language is the same in both calls, and it is the one the
    // streaming decision depends on.
    ASSERT_TRUE(fixture.preferences->save_translation_preferences_blocking(c.source_language, "language:zh") ||
                fixture.preferences->save_translation_preferences_blocking(c.source_language, "language:en"));
    fixture.audio_capture->next_start = testing::make_fake_capture().session;
    const auto entry =
        fixture.run(fixture.runtime->start_recording_with_press_type(c.press_type, RecordingStartSource::role_capture));
    ASSERT_TRUE(RuntimeFixture::finished(entry));
    const std::string trace = fixture.runtime->coordinator().current()->trace_id;
    EXPECT_EQ(fixture.asr->preconnect_traces.size(), c.streams ? 1u : 0u);
    EXPECT_TRUE(testing::eventually([&] { return fixture.asr->streaming_traces.size() == (c.streams ? 1u : 0u); }));
    // The recognition start is stamped at this point for a streaming run only. Without streaming
    // the field stays empty, although the recording is under way.
    EXPECT_EQ(fixture.runtime->coordinator().current()->asr_start_at.has_value(), c.streams);
    // A translation must hand its source language to the connection. The short press rows are left
    // out, since their context does not come from the translation preferences.
    if (c.streams && c.press_type == PressType::Translation) {
      EXPECT_EQ(fixture.asr->preconnect_contexts[0], core::AsrRequestContext::translation(c.source_language));
    }
    // The recording timeout is spawned after the warm-up: once it waits, the warm-up has run.
    ASSERT_TRUE(testing::eventually([&] { return fixture.timers.pending() >= 1; }));
    EXPECT_EQ(fixture.asr->prewarm_traces.size(), c.warms_up ? 1u : 0u);
  }
}

TEST_F(RecordingStartTest, HotwordsComeFromTheDictionaryForTheDomainOfTheTasksFocus) {
  fixture.focus->set_frontmost(core::FocusSnapshot{.app_name = "Code", .app_executable = "com.example.code", .window_title = ""});
  // The domain comes from the router's answer for the focused application, and the dictionary is
  // then asked for that domain. The checks below follow this path: the router saw the executable
  // id, and the dictionary was asked for Code.
  fixture.router->decision.domain = core::Domain::Code;
  fixture.dictionary_entries->hotwords = {{"Talvoro", 5}, {"Kubernetes", 3}};
  arm_capture();
  start(PressType::Short, RecordingStartSource::main_key);

  // The terms come back in dictionary order without their weights. Both are counted in the
  // hotwords=2 of the streaming log line.
  EXPECT_EQ(fixture.runtime->dictionary_hotword_terms(core::Domain::Code),
            (std::vector<std::string>{"Talvoro", "Kubernetes"}));
  EXPECT_EQ(fixture.dictionary_entries->domains_asked.front(), core::Domain::Code);
  EXPECT_EQ(fixture.router->routed.front().app_executable, "com.example.code");
  EXPECT_TRUE(fixture.log.contains("[runtime] streaming ASR started trace=" + trace_id() + ", hotwords=2"));
}

TEST_F(RecordingStartTest, APoisonedDictionaryGivesNoHotwords) {
  fixture.dictionary_entries->hotwords = {{"Talvoro", 5}};
  try {
    // The exception leaves the block while the guard is still held, and the guard's release during
    // unwinding is what marks the lock as poisoned. The assertion after the catch confirms this,
    // so the empty list is not mistaken for a dictionary without entries.
    auto guard = fixture.dictionary->lock();
    throw std::runtime_error("fail inside the lock");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(fixture.dictionary->is_poisoned());
  EXPECT_TRUE(fixture.runtime->dictionary_hotword_terms(core::Domain::General).empty());
}

TEST_F(RecordingStartTest, WithoutARecognitionServiceTheStartSaysSoAndStillRecords) {
  // The fixture's own services are taken and the recognizer alone is removed, so the capture and
  // the rest keep working. The services are replaced before the start, which is when the missing
  // recognizer is noticed and logged.
  fixture.runtime->set_recording_services([&] {
    RecordingServices services = fixture.recording_services();
    services.asr = nullptr;
    return services;
  }());
  arm_capture();
  start(PressType::Short, RecordingStartSource::main_key);
  EXPECT_TRUE(fixture.log.contains("[runtime] no recognition service: recording trace=" + trace_id() +
                                   " will end without text"));
  EXPECT_TRUE(fixture.log.contains("[runtime] audio capture started"));
}

}  // namespace
}  // namespace talvoro::app
