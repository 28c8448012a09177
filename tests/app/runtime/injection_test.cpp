// Injection and the end of a task: the long-text threshold, the paste and its fallback card, the
// overlap trims with the task's caret context, the send-or-undo window with its "success" archive,
// sending on completion, and the end of a task without an insert.

#include <atomic>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/post_insert_action_manager/locked_post_insert_action_manager.hpp"
#include "runtime_fixture.hpp"
#include "support/json_lines.hpp"

namespace talvoro::testing {
namespace {

using common::json::Json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace effect = core::side_effect;

// The text is plain ASCII, so its byte length equals its character count. latin_text(1200) is thus
// 1200 characters however the runtime counts them, which is what the threshold cases need.
std::string latin_text(std::size_t count) { return std::string(count, 'a'); }

// The unused fields are written as explicit nulls. Json equality tells a null member from a
// missing one, so a payload that dropped domain or press_type would not match this value.
Json idle(const std::string& trace_id) {
  return Json{{"state", "idle"}, {"trace_id", trace_id}, {"domain", nullptr}, {"press_type", nullptr}};
}

// The tests share one starting point: the focus a task is opened with is also the frontmost
// window, and the result card window is already registered. A test that wants a different focus
// has to change target and tell the focus double again.
class InjectionTest : public ::testing::Test {
 protected:
  InjectionTest() {
    fixture.focus->set_frontmost(target);
    fixture.app.add_window(kResultCard);
  }

  // Puts a task straight into Injecting, so that the tests can run InjectAndComplete without
  // recording or recognizing anything first. The reference is to the coordinator's current task,
  // and the insert ends that task. Whatever a test needs afterwards, such as the trace id, is
  // therefore copied before execute is called.
  core::TaskContext& open_task(core::PressType press_type = core::PressType::Short) {
    core::TaskContext* task = fixture.runtime->coordinator().start_task(press_type, target);
    EXPECT_NE(task, nullptr);
    task->state = core::TaskState::Injecting;
    return *task;
  }
  // Waits until the coroutine of the side effect has finished, so the doubles can be checked
  // directly after the call. What goes to the telemetry files may arrive later and is polled for
  // by trace_lines.
  void execute(core::SideEffect side_effect) {
    ASSERT_TRUE(RuntimeFixture::finished(fixture.run(fixture.runtime->execute_side_effect(std::move(side_effect)))));
  }
  // Polls the file, because the trace line can be written after the side effect has returned. If
  // nothing arrives, the list comes back empty and the callers' at(0) throws, which gtest reports
  // as a failed test instead of reading past the end.
  std::vector<Json> trace_lines() {
    std::vector<Json> lines;
    eventually([&] {
      lines = read_json_lines(fixture.telemetry_dir.path() / "perf_traces.jsonl");
      return !lines.empty();
    });
    return lines;
  }
  std::string read_model_state() const { return (*fixture.read_model->read())->current_state; }

  core::FocusSnapshot target{.app_name = "Notes", .app_executable = "com.apple.Notes", .window_title = ""};
  RuntimeFixture fixture{nullptr, PostedCommands::ToTest};
};

TEST_F(InjectionTest, TextsOverTheThresholdGoToTheResultCardAndTheRestIsPasted) {
  struct Case {
    const char* label;
    std::size_t chars;
    bool pasted;
    std::string result;
  };
  // The two rows sit on both sides of the limit. With threshold=1199, a text of 1199 characters is
  // still pasted and one of 1200 is the first to go to the card. Moving the limit means changing
  // these counts together with the logged numbers and the card text below.
  const Case cases[] = {
      {"1199 chars", 1199, true, "success"},
      {"1200 chars", 1200, false, "long_text_to_result_card"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The two cases use separate runtimes, so the request count, the event list and the perf trace
    // file hold what a single insert produced. With the shared fixture the second case would also
    // see the leftovers of the first.
    RuntimeFixture fresh{nullptr, PostedCommands::ToTest};
    fresh.focus->set_frontmost(target);
    fresh.app.add_window(kResultCard);
    core::TaskContext* task = fresh.runtime->coordinator().start_task(core::PressType::Short, target);
    ASSERT_NE(task, nullptr);
    task->state = core::TaskState::Injecting;
    const std::string trace_id = task->trace_id;
    ASSERT_TRUE(RuntimeFixture::finished(fresh.run(fresh.runtime->execute_side_effect(effect::InjectAndComplete{latin_text(c.chars)}))));

    EXPECT_EQ(fresh.injector->requests.size(), c.pasted ? 1u : 0u);
    EXPECT_EQ(fresh.runtime->coordinator().current(), nullptr);
    const std::vector<Json> traces = [&] {
      std::vector<Json> lines;
      eventually([&] {
        lines = read_json_lines(fresh.telemetry_dir.path() / "perf_traces.jsonl");
        return !lines.empty();
      });
      return lines;
    }();
    // This is fatal because the next line indexes the list. The exact size also shows that the
    // insert was archived once.
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0]["result"], c.result);
    if (!c.pasted) {
      EXPECT_TRUE(fresh.log.contains("[runtime] long text result card: text_chars=1200 threshold=1199"));
      // The pages hear "idle" before the card opens.
      const std::vector<std::string> names = fresh.events.names();
      // The match covers the whole list in order, which makes the fixed indexes 1 and 2 below
      // valid: the second state change is the idle one and the third event is the card. An event
      // added in between would move them.
      ASSERT_THAT(names, ElementsAre("task_state_changed", "task_state_changed", "result_card_show",
                                     "waiting_insert_changed"));
      EXPECT_EQ(fresh.events.events()[1].payload, idle(trace_id));
      const Json card = fresh.events.events()[2].payload;
      EXPECT_EQ(card["provider"], "long_text");
      EXPECT_EQ(card["kind"], "text");
      // The card for a long text carries no layout, in contrast to the fallback card after a
      // failed paste, whose layout is "compact".
      EXPECT_FALSE(card.contains("layout"));
      ASSERT_TRUE(fresh.waiting_insert->payload);
      EXPECT_EQ(fresh.waiting_insert->payload->text, latin_text(1200));
      EXPECT_FALSE(fresh.post_insert->snapshot) << "no undo window without a paste";
    } else {
      ASSERT_TRUE(fresh.post_insert->snapshot);
      EXPECT_EQ(fresh.post_insert->snapshot->trace_id, trace_id);
    }
  }
}

// The injector is asked once and reports failure. The task still ends, but its text is kept as a
// waiting insert with the same trace id and focus, which is what a later resume needs. The
// archived result names the fallback card, so the failed paste is not counted as a success.
TEST_F(InjectionTest, APasteThatDoesNotHappenShowsTheTextOnTheCompactCardAsAWaitingInsert) {
  fixture.injector->pastes_succeed = false;
  const core::TaskContext& task = open_task();
  const std::string trace_id = task.trace_id;
  execute(effect::InjectAndComplete{"你好世界"});

  ASSERT_EQ(fixture.injector->requests.size(), 1u);
  EXPECT_EQ(fixture.injector->requests[0].target, target);
  // The log counts characters, not bytes: 你好世界 is 4 characters but 12 bytes in UTF-8.
  EXPECT_TRUE(fixture.log.contains("[runtime] injection focus lost; show result card fallback (text_chars=4)"));
  EXPECT_EQ(fixture.runtime->coordinator().current(), nullptr);
  EXPECT_EQ(fixture.recording_state->load(), core::RecordingStateFlag::kNoTask);
  ASSERT_TRUE(fixture.waiting_insert->payload);
  EXPECT_EQ(fixture.waiting_insert->payload->trace_id, trace_id);
  EXPECT_EQ(fixture.waiting_insert->payload->focus, target);
  const auto cards = fixture.events.named("result_card_show");
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].target, std::string(kResultCard));
  EXPECT_EQ(cards[0].payload["provider"], "inject_fallback");
  EXPECT_EQ(cards[0].payload["layout"], "compact");
  EXPECT_EQ(cards[0].payload["text"], "你好世界");
  EXPECT_EQ(trace_lines().at(0)["result"], "inject_fallback_result_card");
  EXPECT_TRUE((*fixture.read_model->read())->has_pending_insert);
  EXPECT_FALSE(fixture.post_insert->snapshot);
}

TEST_F(InjectionTest, ASuccessfulPasteOpensTheWindowRecordsTheInsertAndArchivesASuccess) {
  core::TaskContext& task = open_task();
  const std::string trace_id = task.trace_id;
  // With text on both sides of the caret, both trims are expected in the steps below. In the test
  // of the window cache, where no text after the caret is set, the tail trim is absent from the
  // list.
  task.cursor_before_text = "前文";
  task.cursor_after_text = "后文";
  execute(effect::InjectAndComplete{"你好"});

  ASSERT_EQ(fixture.injector->requests.size(), 1u);
  // The whole request is compared, so the trace id, the text and the focus are checked together.
  // The text comes through the overlap and polish steps unchanged here.
  EXPECT_EQ(fixture.injector->requests[0], (core::InjectRequest{trace_id, "你好", target}));
  EXPECT_THAT(fixture.overlap->steps, ElementsAre("trim_overlap", "trim_tail_overlap", "polish_context_boundaries",
                                                  "polish_terminal_punctuation_for_injection"));
  ASSERT_TRUE(fixture.post_insert->snapshot);
  EXPECT_EQ(fixture.post_insert->snapshot->text, "你好");
  EXPECT_EQ(fixture.post_insert->snapshot->focus, target);
  EXPECT_EQ(fixture.runtime->coordinator().current(), nullptr);
  EXPECT_TRUE(fixture.log.contains("[coordinator] 注入完成: 2 字符"));
  const Json trace = trace_lines().at(0);
  EXPECT_EQ(trace["result"], "success");
  EXPECT_FALSE(trace["inject_start_at"].is_null());
  EXPECT_FALSE(trace["inject_end_at"].is_null());
  EXPECT_EQ(read_model_state(), "idle");
  EXPECT_THAT(fixture.keys->keys, IsEmpty()) << "send on completion is off";
}

TEST_F(InjectionTest, WithSendOnCompletionTheSendKeyFollowsThePaste) {
  // The blocking save puts the preference in place before the insert runs. The success test above
  // leaves it unset and expects no key at all.
  ASSERT_TRUE(fixture.preferences->save_preference_blocking("send_on_completion", "true"));
  fixture.runtime->set_post_insert_actions(std::make_shared<core::LockedPostInsertActionManager>(fixture.clock));
  open_task();
  execute(effect::InjectAndComplete{"发出去"});
  // ElementsAre with one pair demands a single key press, so a send key repeated after the paste
  // would fail the test as well.
  EXPECT_THAT(fixture.keys->keys, ElementsAre(std::pair<std::uint16_t, std::uint64_t>{36, 0}));
  EXPECT_TRUE(fixture.log.contains("[send_action] sent 3 chars (trace=" +
                                   fixture.injector->requests.at(0).trace_id + ")"));
}

TEST_F(InjectionTest, TheCacheOfTheWindowFeedsTheHeadTrimWhenTheTaskReadNothing) {
  // The cache is keyed by application name and window title, so the target gets a title that
  // matches the entry stored below. The focus double is then told again, since the constructor had
  // set it while the title was still empty.
  target.window_title = "草稿";
  fixture.focus->set_frontmost(target);
  fixture.inject_context_cache->texts[{"Notes", "草稿"}] = "上一次的文字";
  open_task();
  execute(effect::InjectAndComplete{"这一次"});
  EXPECT_THAT(fixture.overlap->steps, ElementsAre("trim_overlap", "polish_context_boundaries",
                                                  "polish_terminal_punctuation_for_injection"));
  // The entry seeded with 上一次的文字 now holds 这一次. The next insert into this window is therefore
  // trimmed against the latest text and not against an older one.
  EXPECT_EQ((fixture.inject_context_cache->texts[{"Notes", "草稿"}]), "这一次") << "the insert is remembered";
}

// A text that the trims or a blank rewrite fallback leave blank must not be "inserted" and archived as a
// success with an undo window for nothing.
TEST_F(InjectionTest, ABlankTextIsNotPastedAndEndsTheTaskAsAnEmptyResult) {
  const core::TaskContext& task = open_task();
  const std::string trace_id = task.trace_id;
  // Between the two ASCII spaces stands U+3000, the ideographic space. A blank check that knew
  // ASCII white space alone would take this text for content and paste it.
  execute(effect::InjectAndComplete{" \u3000 "});
  EXPECT_THAT(fixture.injector->requests, IsEmpty());
  EXPECT_FALSE(fixture.post_insert->snapshot);
  EXPECT_EQ(fixture.runtime->coordinator().current(), nullptr);
  // The empty result goes to the error log but raises no notice for the user. The task just
  // returns to idle.
  EXPECT_THAT(fixture.events.named("error_notice"), IsEmpty());
  EXPECT_EQ(read_model_state(), "idle");
  std::vector<Json> errors;
  ASSERT_TRUE(eventually([&] {
    errors = read_json_lines(fixture.telemetry_dir.path() / "error_logs.jsonl");
    return !errors.empty();
  }));
  EXPECT_EQ(errors[0]["error_code"], "ERR_ASR_004");
  EXPECT_EQ(errors[0]["trace_id"], trace_id);
  // The file check comes after the error line has arrived, so it is not made before the end of the
  // task has reached the telemetry at all.
  EXPECT_FALSE(std::filesystem::exists(fixture.telemetry_dir.path() / "perf_traces.jsonl")) << "not archived a success";
}

TEST_F(InjectionTest, CompletingATaskThatStillRecordsStopsTheMicrophone) {
  // The test keeps its own share of the stop flag, so it can still read it after the runtime has
  // let go of the recording.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  core::TaskContext* task = fixture.runtime->coordinator().start_task(core::PressType::Short, target);
  ASSERT_NE(task, nullptr);
  // The recording is assembled by hand instead of being started, which leaves out the capture, the
  // timers and the streaming run. Ducking is switched on by hand too, so that the cancel has both
  // a capture to stop and a ducking state to undo.
  fixture.runtime->set_active_recording(app::ActiveRecording{
      .language = "",
      .translation_source_language = std::nullopt,
      .translation_destination = std::nullopt,
      .capture_session = core::AudioSession{.stop = stop,
                                            .frames = common::make_channel<core::AudioFrame>(1).receiver,
                                            .dropped_frames = nullptr,
                                            .markers = nullptr},
      .streaming_task = std::nullopt});
  *fixture.ducking->lock().value() = true;

  ASSERT_TRUE(RuntimeFixture::finished(fixture.run(fixture.runtime->dispatch(core::user::CancelCurrentTask{}))));
  EXPECT_TRUE(stop->load());
  EXPECT_EQ(fixture.runtime->active_recording(), nullptr);
  EXPECT_EQ(fixture.runtime->coordinator().current(), nullptr);
  EXPECT_FALSE(*fixture.ducking->lock().value());
  EXPECT_EQ(fixture.recording_state->load(), core::RecordingStateFlag::kNoTask);
}

// No task exists when the key goes down. The waiting payload supplies the trace id, the text and
// the focus, and the key press resumes that insert instead of starting a recording. The command
// goes through the running loop, unlike the tests that execute a side effect directly.
TEST_F(InjectionTest, TheResumedInsertOfAWaitingTextIsPastedAgainstItsOwnFocus) {
  fixture.waiting_insert->payload = core::WaitingInsertPayload{.trace_id = "trace-waiting",
                                                               .text = "等着的文字",
                                                               .focus = target,
                                                               .created_at = fixture.clock.steady_now(),
                                                               .press_type = core::PressType::Long};
  fixture.start_loop();
  ASSERT_TRUE(fixture.sender.try_send(core::user::MainKeyDown{}));
  ASSERT_TRUE(fixture.logged("[runtime] resume pending insert trace=trace-waiting, text_len=5"));
  ASSERT_TRUE(eventually([&] { return fixture.logged("[coordinator] 注入完成: 5 字符"); }));
  // The loop is stopped before the injector's requests are read, so that nothing is still adding
  // to that plain list.
  ASSERT_TRUE(fixture.stop_loop());
  ASSERT_EQ(fixture.injector->requests.size(), 1u);
  EXPECT_EQ(fixture.injector->requests[0].trace_id, "trace-waiting");
  EXPECT_EQ(trace_lines().at(0)["result"], "success");
}

TEST_F(InjectionTest, FocusStillMatchesOnlyTheSameWindowWhenItIsNotSensitive) {
  struct Case {
    const char* label;
    core::FocusSnapshot current;
    bool expected;
  };
  // The sensitive row keeps the executable id of the target and changes the name. A comparison by
  // id alone would call it a match, so this row shows that the sensitive name is enough to refuse.
  const Case cases[] = {
      {"same application", target, true},
      {"another application", core::FocusSnapshot{"Mail", "com.apple.mail", ""}, false},
      {"sensitive window", core::FocusSnapshot{"1Password", "com.apple.Notes", ""}, false},
  };
  for (const Case& c : cases) {
    fixture.focus->set_frontmost(c.current);
    // The start value is the opposite of the expected one. If the coroutine finished without
    // writing its answer, the comparison below would fail instead of passing by chance.
    bool matches = !c.expected;
    // The lambda captures nothing and takes what it needs as parameters, because parameters are
    // stored in the coroutine frame while captures stay in the lambda object. The out pointer
    // refers to a local of the loop, which is why the coroutine is waited for before matches is
    // read.
    auto check = [](app::AppRuntime* runtime, core::FocusSnapshot snapshot, bool* out) -> boost::asio::awaitable<void> {
      *out = co_await runtime->focus_still_matches_for_snapshot(std::move(snapshot));
    };
    ASSERT_TRUE(RuntimeFixture::finished(fixture.run(check(fixture.runtime, target, &matches))));
    EXPECT_EQ(matches, c.expected) << c.label;
  }
}

}  // namespace
}  // namespace talvoro::testing
