// The trigger keys replayed as edge sequences on the test clock: each step is a key edge or time
// passing; a timer's command is taken from the runtime's own posts and handed back to it, as the loop
// would. Each step states the events it produces, a log line it writes and the timer command it posts.

#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime_fixture.hpp"
#include "support/json_lines.hpp"

namespace talvoro::testing {
namespace {

using namespace std::chrono_literals;
using core::PressType;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// One step of a replay. `edge` is "main down", "main up", "third down", "third up", or "+<ms>": time
// passes once `sleeps` timers wait.
struct Step {
  std::string edge;
  std::vector<std::string> events;  // "task_state_changed" as "<state>:<press type>", others by name
  std::string log_line{};           // written during the step ("" none required)
  std::string posted{};             // the timer command of the step ("" none)
  std::size_t sleeps = 0;
};

std::string describe(const framework::EmittedEvent& event) {
  if (event.name != "task_state_changed") {
    return event.name;
  }
  std::string text = event.payload["state"].get<std::string>();
  if (!event.payload["press_type"].is_null()) {
    text += ":" + event.payload["press_type"].get<std::string>();
  }
  return text;
}

class TriggerKeysTest : public ::testing::Test {
 protected:
  TriggerKeysTest() {
    fixture.environment["ASR_STOP_POST_ROLL_MS"] = "0";
    fixture.environment["ASR_STREAMING"] = "0";
  }

  void dispatch(core::RuntimeCommand command) {
    ASSERT_TRUE(RuntimeFixture::finished(fixture.run(fixture.runtime->dispatch(std::move(command)))));
  }

  // The capture the next recording start gets.
  void arm_capture() {
    FakeCapture capture = make_fake_capture();
    fixture.audio_capture->next_start = std::move(capture.session);
    feeds.push_back(capture.feed);
  }

  // The next timer command the runtime posted; recognition results the stops post are not timers.
  std::optional<core::RuntimeCommand> next_timer_command(bool wait) {
    while (true) {
      std::optional<core::RuntimeCommand> command =
          wait ? fixture.next_posted() : fixture.posted.receiver.try_receive();
      if (!command || core::label(*command).starts_with("internal.")) {
        return command;
      }
    }
  }

  void replay(const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      SCOPED_TRACE(step.edge);
      fixture.events.clear();
      fixture.log.clear();
      if (step.edge == "main down") {
        arm_capture();
        dispatch(core::user::MainKeyDown{});
      } else if (step.edge == "main up") {
        dispatch(core::user::MainKeyUp{});
      } else if (step.edge == "third down") {
        arm_capture();
        dispatch(core::user::ThirdKeyDown{});
      } else if (step.edge == "third up") {
        dispatch(core::user::ThirdKeyUp{});
      } else {
        ASSERT_TRUE(step.edge.starts_with("+")) << "unknown edge";
        fixture.advance_when_pending(step.sleeps, std::chrono::milliseconds(std::stoi(step.edge.substr(1))));
      }
      std::optional<core::RuntimeCommand> posted = next_timer_command(!step.posted.empty());
      if (step.posted.empty()) {
        EXPECT_FALSE(posted) << core::label(*posted);
      } else {
        ASSERT_TRUE(posted);
        EXPECT_EQ(core::label(*posted), step.posted);
        dispatch(std::move(*posted));
      }
      std::vector<std::string> events;
      for (const auto& event : fixture.events.events()) {
        events.push_back(describe(event));
      }
      EXPECT_THAT(events, ElementsAreArray(step.events));
      if (!step.log_line.empty()) {
        EXPECT_TRUE(fixture.log.contains(step.log_line)) << step.log_line;
      }
    }
  }

  const core::TaskContext* task() const { return fixture.runtime->coordinator().current(); }
  std::string trace_id() const { return task() ? task()->trace_id : std::string{}; }

  RuntimeFixture fixture{nullptr, PostedCommands::ToTest};
  std::vector<FakeCaptureFeed> feeds;
};

TEST_F(TriggerKeysTest, AutoRepeatOfTheMainKeyDoesNothing) {
  replay({
      {"main down", {"recording:pending"}},
      {"main down", {}},
      {"main down", {}},
  });
  EXPECT_EQ(fixture.audio_capture->starts.size(), 1u);
  EXPECT_FALSE(fixture.log.contains("[runtime] P4-LongPress: second KeyDown, stop recording"));
  ASSERT_NE(task(), nullptr);
  EXPECT_EQ(task()->state, core::TaskState::Recording);
}

TEST_F(TriggerKeysTest, AShortPressKeepsRecordingUntilTheSecondPressStopsIt) {
  fixture.post_insert->snapshot = core::PostInsertSnapshot{.trace_id = "trace-before"};
  replay({
      {"main down", {"recording:pending"}},
      {"+100", {}, "", "", 2},
      {"main up", {"recording:short"}},
      // The hold timer went with the release: nothing comes at 500 ms.
      {"+400", {}, "", "", 1},
      {"main down", {"transcribing:short"}, "[runtime] P4-LongPress: second KeyDown, stop recording"},
      {"main up", {}},
  });
  // The new dictation closed the previous send-or-undo window.
  EXPECT_FALSE(fixture.post_insert->snapshot);
  EXPECT_TRUE(feeds.front().stop->load());
  ASSERT_NE(task(), nullptr);
  EXPECT_EQ(task()->state, core::TaskState::Transcribing);
  EXPECT_EQ(task()->press_type, PressType::Short);
}

TEST_F(TriggerKeysTest, HoldingTheMainKey500MsUpgradesToHelpMeDoAndTheReleaseStops) {
  replay({
      {"main down", {"recording:pending"}},
      {"+499", {}, "", "", 2},
      {"+1",
       {"recording:help_me_do"},
       "[runtime] P4-LongPress: 500ms hold elapsed, upgrade to HelpMeDo",
       "internal.start_hold_threshold_elapsed",
       2},
      {"main up", {"transcribing:help_me_do"}, "[runtime] HelpMeDo key up: stop recording"},
  });
  EXPECT_EQ(task()->press_type, PressType::HelpMeDo);
}

TEST_F(TriggerKeysTest, TheHoldThresholdNeedsTheKeyHeldAndTheSameRecordingTrace) {
  replay({{"main down", {"recording:pending"}}});
  const std::string trace = trace_id();
  const auto expect_ignored = [&](const std::string& trace_of_timer) {
    fixture.log.clear();
    fixture.events.clear();
    dispatch(core::internal::StartHoldThresholdElapsed{trace_of_timer});
    EXPECT_TRUE(fixture.log.contains("[runtime] hold threshold elapsed ignored: state or trace mismatch"));
    EXPECT_THAT(fixture.events.names(), IsEmpty());
    EXPECT_EQ(task()->press_type, PressType::Short);
  };
  expect_ignored("trace-old");  // held, another recording's timer
  dispatch(core::user::MainKeyUp{});
  expect_ignored(trace);  // released
  dispatch(core::user::MainKeyDown{});
  ASSERT_EQ(task()->state, core::TaskState::Transcribing);
  expect_ignored(trace);  // held again, but that press stopped the recording
}

TEST_F(TriggerKeysTest, TappingTheThirdKeyDropsItsRecordingWithoutHistoryThenUndoes) {
  replay({
      {"third down", {"recording:pending"}},
      {"+200", {}, "", "", 2},
      {"third up", {"idle"}, "[runtime] third key release: cancel translation candidate and undo"},
  });
  EXPECT_TRUE(fixture.log.contains("[runtime] undo skipped: no matching post-insert snapshot"));
  EXPECT_EQ(task(), nullptr);
  EXPECT_EQ(fixture.runtime->active_recording(), nullptr);
  EXPECT_TRUE(feeds.front().stop->load());
  // The cancel came before the undo, and nothing was archived.
  const auto lines = fixture.log.lines();
  EXPECT_LT(std::find(lines.begin(), lines.end(), "[runtime] third key release: cancel translation candidate and undo"),
            std::find(lines.begin(), lines.end(), "[runtime] undo skipped: no matching post-insert snapshot"));
  EXPECT_FALSE(std::filesystem::exists(fixture.telemetry_dir.path() / "perf_traces.jsonl") &&
               !read_json_lines(fixture.telemetry_dir.path() / "perf_traces.jsonl").empty());
  // The third-key timer went with the release.
  fixture.advance_when_pending(0, 600ms);
  EXPECT_FALSE(next_timer_command(false));
}

TEST_F(TriggerKeysTest, HoldingTheThirdKeyConfirmsATranslationThatTheReleaseStops) {
  fixture.post_insert->snapshot = core::PostInsertSnapshot{.trace_id = "trace-before"};
  replay({
      {"third down", {"recording:pending"}},
      {"+500",
       {"recording:translation"},
       "[runtime] third-key hold elapsed: translation candidate confirmed",
       "internal.third_key_hold_threshold_elapsed",
       2},
      {"third up", {"transcribing:translation"}, "[runtime] third key release: stop translation recording"},
  });
  EXPECT_FALSE(fixture.post_insert->snapshot);
  EXPECT_FALSE(fixture.log.contains("[runtime] undo skipped: no matching post-insert snapshot"));
  EXPECT_EQ(task()->press_type, PressType::Translation);
  EXPECT_EQ(task()->state, core::TaskState::Transcribing);
}

TEST_F(TriggerKeysTest, TheThirdKeyDuringAnotherTaskIsIgnoredAtPressAndUndoesAtRelease) {
  core::TaskContext* busy = fixture.runtime->coordinator().start_task(PressType::Short, {});
  busy->state = core::TaskState::Injecting;
  replay({
      {"third down", {}, "[runtime] third key down ignored: active task exists"},
      {"third up", {}, "[runtime] undo skipped: no matching post-insert snapshot"},
  });
  EXPECT_TRUE(fixture.audio_capture->starts.empty());
  EXPECT_EQ(task(), busy);
}

TEST_F(TriggerKeysTest, AStaleThirdKeyHoldIsIgnored) {
  replay({{"third down", {"recording:pending"}}});
  const std::string trace = trace_id();
  for (const std::string& stale : {std::string("trace-old"), trace}) {
    if (stale == trace) {
      dispatch(core::user::ThirdKeyUp{});  // the candidate is gone with the release
    }
    fixture.log.clear();
    dispatch(core::internal::ThirdKeyHoldThresholdElapsed{stale});
    EXPECT_TRUE(fixture.log.contains("[runtime] third-key hold ignored: state or trace mismatch"));
  }
}

TEST_F(TriggerKeysTest, TheMainKeyDuringANonRecordingTaskIsIgnoredAndItsReleaseStopsNothing) {
  core::TaskContext* busy = fixture.runtime->coordinator().start_task(PressType::Long, {});
  busy->state = core::TaskState::Organizing;
  replay({
      {"main down", {}, "[runtime] main key down ignored: active non-recording task"},
      {"main up", {}},
  });
  EXPECT_EQ(task()->state, core::TaskState::Organizing);
  EXPECT_TRUE(fixture.audio_capture->starts.empty());
}

TEST_F(TriggerKeysTest, AMainKeyPressInTheSameWindowResumesTheWaitingInsertAndItsReleaseDoesNothing) {
  fixture.waiting_insert->payload = core::WaitingInsertPayload{
      .trace_id = "trace-waiting", .text = "你好", .focus = {}, .press_type = PressType::Long};
  fixture.waiting_insert->guard = core::ReplaceSelectionGuard{.task_id = "hmd-task-1"};
  // The resumed text is pasted at once and its task ends with the archive ("idle").
  replay({{"main down",
           {"waiting_insert_changed", "idle"},
           "[runtime] resume pending insert trace=trace-waiting, text_len=2"}});
  EXPECT_EQ(fixture.events.events()[0].payload,
            (common::json::Json{{"has_pending", false}, {"text_chars", nullptr}, {"display_surface", "feedback_card"}}));
  ASSERT_EQ(fixture.injector->requests.size(), 1u);
  EXPECT_EQ(fixture.injector->requests[0].trace_id, "trace-waiting");
  EXPECT_EQ(fixture.injector->requests[0].text, "你好");
  // The insert's completion cleared the gesture, so its release finds nothing to stop or start.
  replay({{"main up", {}}});
  EXPECT_FALSE(fixture.waiting_insert->payload);
  EXPECT_FALSE(fixture.waiting_insert->guard);
  EXPECT_TRUE(fixture.audio_capture->starts.empty());
  EXPECT_EQ(task(), nullptr);
  std::vector<common::json::Json> traces;
  ASSERT_TRUE(eventually([&] {
    traces = read_json_lines(fixture.telemetry_dir.path() / "perf_traces.jsonl");
    return !traces.empty();
  }));
  EXPECT_TRUE(traces[0]["task_id"].get<std::string>().starts_with("task-resume-"));
  EXPECT_EQ(traces[0]["trace_id"], "trace-waiting");
  EXPECT_EQ(traces[0]["press_type"], "long");
  EXPECT_EQ(traces[0]["result"], "success");
  EXPECT_FALSE((*fixture.read_model->read())->has_pending_insert);
}

TEST_F(TriggerKeysTest, AWaitingInsertOfAnotherWindowLetsThePressStartARecording) {
  fixture.waiting_insert->payload = core::WaitingInsertPayload{.trace_id = "trace-waiting", .text = "你好"};
  fixture.waiting_insert->resumable = false;
  replay({{"main down", {"recording:pending"}}, {"main up", {"recording:short"}}});
  EXPECT_TRUE(fixture.waiting_insert->payload);
}

TEST_F(TriggerKeysTest, RoleCapturesStartAndStopOnlyWhenTheyMay) {
  arm_capture();
  dispatch(core::user::RoleCaptureStart{core::CaptureIntent::Ask});
  ASSERT_NE(task(), nullptr);
  EXPECT_EQ(task()->press_type, PressType::HelpMeDo);
  dispatch(core::user::RoleCaptureStart{core::CaptureIntent::Speak});
  EXPECT_TRUE(fixture.log.contains("[runtime] role capture start ignored: active task exists"));
  dispatch(core::user::RoleCaptureStop{});
  EXPECT_EQ(task()->state, core::TaskState::Transcribing);
  dispatch(core::user::RoleCaptureStop{});
  EXPECT_TRUE(fixture.log.contains("[runtime] role capture stop ignored: no active recording"));
  EXPECT_EQ(fixture.audio_capture->starts.size(), 1u);
}

TEST_F(TriggerKeysTest, OnlyTheRoleCaptureThatOwnsTheRecordingCanCancelIt) {
  dispatch(core::user::RoleCaptureCancel{});
  EXPECT_TRUE(fixture.log.contains("[runtime] role capture cancel ignored: recording owned by another source"));

  replay({{"main down", {"recording:pending"}}});
  fixture.log.clear();
  dispatch(core::user::RoleCaptureCancel{});
  EXPECT_TRUE(fixture.log.contains("[runtime] role capture cancel ignored: recording owned by another source"));
  ASSERT_NE(fixture.runtime->active_recording(), nullptr);
  EXPECT_EQ(task()->state, core::TaskState::Recording);
  dispatch(core::user::MainKeyUp{});
  dispatch(core::user::MainKeyDown{});  // stops it
  ASSERT_EQ(task()->state, core::TaskState::Transcribing);
  fixture.runtime->coordinator().drop_task();

  arm_capture();
  dispatch(core::user::RoleCaptureStart{core::CaptureIntent::Speak});
  ASSERT_NE(fixture.runtime->active_recording(), nullptr);
  fixture.events.clear();
  dispatch(core::user::RoleCaptureCancel{});
  EXPECT_EQ(fixture.runtime->active_recording(), nullptr);
  EXPECT_EQ(task(), nullptr);
  EXPECT_TRUE(feeds.back().stop->load());
  ASSERT_EQ(fixture.events.size(), 1u);
  EXPECT_EQ(describe(fixture.events.events()[0]), "idle");
}

TEST_F(TriggerKeysTest, BusyHintsWithin2000MsShowOneNotice) {
  // (time since the first hint, shown)
  const std::pair<std::chrono::milliseconds, bool> hints[] = {
      {0ms, true}, {1500ms, false}, {1999ms, false}, {2000ms, true}, {3999ms, false}, {4500ms, true}};
  std::chrono::milliseconds now{0};
  for (const auto& [at, shown] : hints) {
    SCOPED_TRACE(at.count());
    fixture.clock.advance(at - now);
    now = at;
    fixture.events.clear();
    fixture.log.clear();
    dispatch(core::user::RoleCaptureBusyHint{});
    if (shown) {
      ASSERT_THAT(fixture.events.names(), ElementsAre("error_notice"));
      EXPECT_EQ(fixture.events.events()[0].payload,
                (common::json::Json{{"code", "ERR_BUSY_001"}, {"message", "上一条还在处理"}}));
      EXPECT_TRUE(fixture.log.contains("[runtime] busy-window key press → ERR_BUSY_001 lite toast"));
    } else {
      EXPECT_THAT(fixture.events.names(), IsEmpty());
      EXPECT_THAT(fixture.log.with_prefix("[runtime] busy"), IsEmpty());
    }
  }
  EXPECT_FALSE(std::filesystem::exists(fixture.telemetry_dir.path() / "error_logs.jsonl") &&
               !read_json_lines(fixture.telemetry_dir.path() / "error_logs.jsonl").empty());
}

TEST_F(TriggerKeysTest, TheRecordingLimitStopsTheRecordingLikeANormalStop) {
  arm_capture();
  dispatch(core::user::RoleCaptureStart{core::CaptureIntent::Speak});
  replay({
      {"+599999", {}, "", "", 1},
      {"+1", {"transcribing:short"}, "[runtime] recording timeout after 600s", "internal.recording_timeout", 1},
  });
  EXPECT_TRUE(feeds.front().stop->load());
  const std::string trace = trace_id();
  fixture.log.clear();
  dispatch(core::internal::RecordingTimeout{trace});  // that recording has stopped already
  EXPECT_TRUE(fixture.log.contains("[runtime] recording timeout ignored: state or trace mismatch"));
}

TEST_F(TriggerKeysTest, DuckingStarts220MsIntoTheRecordingAndStopsWithIt) {
  ASSERT_TRUE(fixture.preferences->save_preference_blocking("mute_during_recording_enabled", "true"));
  arm_capture();
  dispatch(core::user::RoleCaptureStart{core::CaptureIntent::Speak});
  replay({{"+220", {}, "[runtime] audio ducking started", "internal.enable_audio_ducking_deferred", 2}});
  EXPECT_TRUE(fixture.log.contains("[audio_ducking] macOS has no supported per-app session mute; skipped"));
  EXPECT_TRUE(**fixture.ducking->lock());

  // A second delivery changes nothing.
  fixture.log.clear();
  dispatch(core::internal::EnableAudioDuckingDeferred{trace_id()});
  EXPECT_FALSE(fixture.log.contains("[runtime] audio ducking started"));

  dispatch(core::user::RoleCaptureStop{});
  EXPECT_FALSE(**fixture.ducking->lock());
  EXPECT_TRUE(fixture.log.contains("[runtime] audio ducking stopped"));
}

TEST_F(TriggerKeysTest, DeferredDuckingIsSkippedOnceTheRecordingEndedOrThePreferenceIsOff) {
  arm_capture();
  dispatch(core::user::RoleCaptureStart{core::CaptureIntent::Speak});
  const std::string trace = trace_id();
  dispatch(core::internal::EnableAudioDuckingDeferred{trace});
  EXPECT_TRUE(fixture.log.contains("[runtime] audio ducking delayed start skipped: preference disabled"));

  ASSERT_TRUE(fixture.preferences->save_preference_blocking("mute_during_recording_enabled", "true"));
  dispatch(core::user::RoleCaptureStop{});
  fixture.runtime->coordinator().current()->state = core::TaskState::Organizing;
  dispatch(core::internal::EnableAudioDuckingDeferred{trace});
  EXPECT_TRUE(fixture.log.contains(
      "[runtime] audio ducking delayed start skipped: recording ended or trace mismatch (" + trace + ")"));
  EXPECT_FALSE(**fixture.ducking->lock());
}

TEST_F(TriggerKeysTest, AFailedTaskAbortsTheKeyTimersAndForgetsTheGesture) {
  replay({{"main down", {"recording:pending"}}});
  std::optional<core::TaskArchive> archive = fixture.runtime->coordinator().fail_task("ERR_ASR_004");
  ASSERT_TRUE(RuntimeFixture::finished(fixture.run(fixture.runtime->execute_side_effect(
      core::side_effect::FailTask{std::move(archive), "ERR_ASR_004", "未检测到语音"}))));
  ASSERT_TRUE(eventually([&] { return fixture.timers.pending() == 0; }));
  fixture.timers.advance(600s);
  EXPECT_FALSE(next_timer_command(false));
  EXPECT_TRUE(feeds.front().stop->load());
}

}  // namespace
}  // namespace talvoro::testing
