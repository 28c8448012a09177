// Side-effect execution: what each of the coordinator's answers tells the pages and the read model and
// where its work goes; the failure path on its three roads; the long-organize result card.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime_fixture.hpp"
#include "support/json_lines.hpp"

namespace talvoro::testing {
namespace {

using common::json::Json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace effect = core::side_effect;

// Builds the full payload for an exact comparison. The domain is null in each expected payload,
// and the press type is null unless the caller passes one.
Json task_state(const std::string& state, const std::string& trace_id, Json press_type = nullptr) {
  return Json{{"state", state}, {"trace_id", trace_id}, {"domain", nullptr}, {"press_type", press_type}};
}

// A capture that is still running, with the flag the capture thread watches.
app::ActiveRecording recording_with_stop_flag(std::shared_ptr<std::atomic<bool>> stop) {
  // The flag is shared with the test, which can therefore still read it after the runtime has
  // dropped the recording. Only the receiving end of the channel is kept, so no audio frame
  // arrives during a test.
  return app::ActiveRecording{
      .language = "",
      .translation_source_language = std::nullopt,
      .translation_destination = std::nullopt,
      .capture_session = core::AudioSession{.stop = std::move(stop),
                                            .frames = common::make_channel<core::AudioFrame>(1).receiver,
                                            .dropped_frames = nullptr,
                                            .markers = nullptr},
      .streaming_task = std::nullopt};
}

// Each test puts a task, a capture or a pending insert into the runtime, executes one or more side
// effects to their end, and then reads the recorded events, the log, the read model and the
// telemetry files.
class SideEffectsTest : public ::testing::Test {
 protected:
  // A task of `press_type` moved on to `state`, as the coordinator leaves it before its side effect.
  core::TaskContext& open_task(core::PressType press_type, core::TaskState state) {
    // The coordinator owns the task. The reference returned below is only good while the task is
    // current, so tests copy the trace and task ids before they run an effect that may end it.
    core::TaskContext* task = fixture.runtime->coordinator().start_task(press_type, task_focus);
    EXPECT_NE(task, nullptr);
    // The state is written directly, which places the task at the required stage without running
    // the stages before it.
    task->state = state;
    return *task;
  }

  void execute(core::SideEffect side_effect) {
    // A failed ASSERT leaves only this helper, not the calling test, so the test's later checks
    // still run.
    ASSERT_TRUE(RuntimeFixture::finished(fixture.run(fixture.runtime->execute_side_effect(std::move(side_effect)))));
  }

  // The caller gets the same flag that the recording holds and can watch it turn true when the
  // capture is stopped.
  std::shared_ptr<std::atomic<bool>> running_capture() {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    fixture.runtime->set_active_recording(recording_with_stop_flag(stop));
    return stop;
  }

  std::vector<Json> error_log_lines() {
    std::vector<Json> lines;
    // The file is read again until it has a line, because the entry may land after the side effect
    // has returned. If none turns up the result is empty, so callers check the size before they
    // index. Reading stops at the first non-empty result.
    eventually([&] {
      lines = read_json_lines(fixture.telemetry_dir.path() / "error_logs.jsonl");
      return !lines.empty();
    });
    return lines;
  }

  std::vector<Json> trace_lines() {
    std::vector<Json> lines;
    // The same wait as for the error log, on the trace file that receives a line when a task is
    // archived.
    eventually([&] {
      lines = read_json_lines(fixture.telemetry_dir.path() / "perf_traces.jsonl");
      return !lines.empty();
    });
    return lines;
  }

  core::FocusSnapshot task_focus{.app_name = "备忘录", .app_executable = "com.apple.Notes", .window_title = ""};
  RuntimeFixture fixture;
};

// The effects that hand work on: what the pages see first and which handler gets the work (its log
// line), and whether the handler ended the task.
TEST_F(SideEffectsTest, EachHandOffAnnouncesItsStateAndReachesItsHandler) {
  // The table separates the first announcement from the final state. A short press announces
  // "injecting" and has already ended as "idle" when the effect returns, whereas a long press is
  // still "organizing" with its task current.
  struct Case {
    std::string name;
    core::PressType press_type;
    core::SideEffect side_effect;
    std::optional<Json> announced;  // the first "task_state_changed" payload, without its trace id
    std::string read_model_state;   // after the effect
    std::string reached;            // a line the handler logs
    bool task_left;                 // the task is still current afterwards
  };
  // Lengths in the log are characters, not bytes: "你好" is logged as 2 and "整理后的文字" as 6. The
  // help-me-do case has no captured baseline, so it logs the skipped context and its task is over
  // by the time the effect returns. The undo case has no snapshot to go back to, so it leaves the
  // task alone.
  const Case cases[] = {
      {"short", core::PressType::Short, effect::RunShortPressPipeline{"你好"}, task_state("injecting", "", nullptr),
       "idle", "[coordinator] 注入完成: 2 字符", false},
      {"long", core::PressType::Long, effect::RunLongPressPipeline{"很长的一段"},
       task_state("organizing", "", "long"), "organizing",
       "[runtime] 长按路由: domain=General, scene=PlainInput, confidence=0", true},
      {"help-me-do", core::PressType::HelpMeDo, effect::RunHelpMeDoPipeline{"帮我写"},
       task_state("organizing", "", "help_me_do"), "idle",
       "[context] baseline missing or trace mismatch; skip context capture", false},
      {"translation", core::PressType::Translation, effect::RunTranslationPipeline{"你好", "zh", "language:en"},
       task_state("organizing", "", "translation"), "organizing",
       "[runtime] rewrite candidate_terms count=0 domain=General scene=PlainInput via=translation (skipped: not a "
       "rewrite path)",
       true},
      {"inject", core::PressType::Long, effect::RunInject{"整理后的文字"}, task_state("injecting", "", nullptr), "idle",
       "[coordinator] 注入完成: 6 字符", false},
      {"inject and complete", core::PressType::Short, effect::InjectAndComplete{"文字"}, std::nullopt, "idle",
       "[coordinator] 注入完成: 2 字符", false},
      {"undo", core::PressType::Short, effect::RunUndo{}, std::nullopt, "idle",
       "[runtime] undo skipped: no matching post-insert snapshot", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case keeps the log and events of one handler from satisfying the
    // checks of the next, and leaves no earlier task current.
    RuntimeFixture fresh;
    core::TaskContext* task = fresh.runtime->coordinator().start_task(c.press_type, task_focus);
    ASSERT_NE(task, nullptr);
    // Copied now because several of these effects end the task, after which the pointer must not
    // be used.
    const std::string trace_id = task->trace_id;
    ASSERT_TRUE(RuntimeFixture::finished(fresh.run(fresh.runtime->execute_side_effect(c.side_effect))));

    if (c.announced) {
      // The trace id is created when the task starts, so the table leaves it empty and it is
      // filled in here.
      Json expected = *c.announced;
      expected["trace_id"] = trace_id;
      // At least one event, not exactly one: an effect that also finishes the task sends more
      // after its first announcement.
      ASSERT_GE(fresh.events.size(), 1u);
      EXPECT_EQ(fresh.events.events()[0].name, "task_state_changed");
      EXPECT_EQ(fresh.events.events()[0].payload, expected);
      // An event without a target is not addressed to a particular window, unlike the result
      // card's own event further down.
      EXPECT_FALSE(fresh.events.events()[0].target);
    } else if (c.task_left) {
      // Reached by the undo case only: with nothing to undo, the pages hear nothing. A case that
      // announces no state but does end its task is not checked for events, as ending it may send
      // some.
      EXPECT_EQ(fresh.events.size(), 0u);
    }
    EXPECT_EQ(read_model_of(fresh).current_state, c.read_model_state);
    EXPECT_TRUE(fresh.log.contains(c.reached));
    EXPECT_EQ(fresh.runtime->coordinator().current() != nullptr, c.task_left);
  }
}

// The undo window and the completion close the task: archived as a success, idle, nothing left running.
TEST_F(SideEffectsTest, TheUndoWindowAndTheCompletionEndTheTaskWithASuccess) {
  // The two effects share every expectation but one: only the undo window leaves a post-insert
  // snapshot behind.
  for (const core::SideEffect& side_effect : {core::SideEffect(effect::StartUndoWindow{}),
                                              core::SideEffect(effect::CompleteTask{})}) {
    RuntimeFixture fresh;
    core::TaskContext* task = fresh.runtime->coordinator().start_task(core::PressType::Short, task_focus);
    ASSERT_NE(task, nullptr);
    // The snapshot takes its text from this field, so it has to be set before the effect runs.
    task->final_text = "已插入";
    const std::string trace_id = task->trace_id;
    const bool undo_window = std::holds_alternative<effect::StartUndoWindow>(side_effect);
    ASSERT_TRUE(RuntimeFixture::finished(fresh.run(fresh.runtime->execute_side_effect(side_effect))));
    EXPECT_EQ(fresh.runtime->coordinator().current(), nullptr);
    ASSERT_THAT(fresh.events.names(), ElementsAre("task_state_changed"));
    EXPECT_EQ(fresh.events.events()[0].payload, task_state("idle", trace_id));
    EXPECT_EQ(read_model_of(fresh).last_task_result, "success");
    // An undo looks for this snapshot, so a plain completion must not leave one.
    EXPECT_EQ(fresh.post_insert->snapshot.has_value(), undo_window);
    if (undo_window) {
      EXPECT_EQ(fresh.post_insert->snapshot->text, "已插入");
    }
  }
}

// Two runs give two routing calls in order: the first with the focus stored in the task, the
// second with the default snapshot because no task is left to ask.
TEST_F(SideEffectsTest, TheLongPipelineRoutesTheTaskFocusOrTheDefaultSnapshotWithoutATask) {
  open_task(core::PressType::Long, core::TaskState::Organizing);
  execute(effect::RunLongPressPipeline{"文字"});
  fixture.runtime->coordinator().drop_task();
  execute(effect::RunLongPressPipeline{"文字"});
  EXPECT_THAT(fixture.router->routed, ElementsAre(task_focus, core::FocusSnapshot::default_snapshot()));
  // Without a task the announcement carries an empty trace id.
  EXPECT_EQ(fixture.events.events().back().payload, task_state("organizing", "", "long"));
}

TEST_F(SideEffectsTest, NoopAndNoEffectDoNothing) {
  open_task(core::PressType::Short, core::TaskState::Recording);
  execute(effect::Noop{});
  // An empty optional is how the coordinator says that nothing follows, and it has to behave like
  // an explicit Noop.
  ASSERT_TRUE(RuntimeFixture::finished(fixture.run(fixture.runtime->execute_side_effect(std::nullopt))));
  EXPECT_EQ(fixture.events.size(), 0u);
  EXPECT_THAT(fixture.log.with_prefix("[runtime]"), IsEmpty());
}

// Two guards are stored so that removing just one of them would not pass.
TEST_F(SideEffectsTest, EnteringAWaitingInsertReplacesThePendingInsertAndDropsCardAndGuardsSilently) {
  fixture.waiting_insert->payload = core::WaitingInsertPayload{.trace_id = "trace-old", .text = "旧的"};
  fixture.runtime->replace_guards()["hmd-task-1"] = core::ReplaceSelectionGuard{.task_id = "hmd-task-1"};
  fixture.runtime->replace_guards()["hmd-task-2"] = core::ReplaceSelectionGuard{.task_id = "hmd-task-2"};
  fixture.app.add_window(kResultCard);
  open_task(core::PressType::Long, core::TaskState::Injecting);
  // Showing a card also stores its body as the waiting insert, so by the next step the pending
  // text is "正文" and no longer "旧的". The check after it makes sure that there really is a card to
  // drop.
  execute(effect::ShowLongOrganizeResultCard{"正文", core::ResultCardLongOrganize{.card_kind = "long_organize"}, "p"});
  ASSERT_TRUE(fixture.runtime->pending_result_card());
  // The card has sent events of its own. Clearing them lets the final count cover the waiting
  // insert alone.
  fixture.events.clear();

  const core::WaitingInsertPayload next{.trace_id = "trace-new", .text = "新的", .focus = task_focus,
                                        .press_type = core::PressType::Short};
  execute(effect::EnterWaitingInsert{next});
  // The whole payload is compared, so focus and press type must be carried over along with the
  // text.
  EXPECT_EQ(fixture.waiting_insert->payload, next);
  EXPECT_TRUE(fixture.runtime->replace_guards().empty());
  EXPECT_FALSE(fixture.runtime->pending_result_card());
  EXPECT_EQ(fixture.events.size(), 0u);
}

// --- the failure path ---

TEST_F(SideEffectsTest, ASilentCodeEndsTheTaskWithoutANoticeAndStillStopsCaptureAndDucking) {
  // Each code gets its own fixture, since the checks count events and search the log for lines
  // that must be absent.
  for (const std::string code : {"ERR_ASR_002", "ERR_ASR_004", "ERR_ASR_006", "ERR_AUD_001", "ERR_AUD_002"}) {
    SCOPED_TRACE(code);
    RuntimeFixture fresh;
    core::TaskContext* task = fresh.runtime->coordinator().start_task(core::PressType::Short, task_focus);
    const std::string trace_id = task->trace_id;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    fresh.runtime->set_active_recording(recording_with_stop_flag(stop));
    **fresh.ducking->lock() = true;

    // The coordinator fails the task first and hands back its archive, and the effect then carries
    // that archive. The trace id of the idle event can come from there, as the task is no longer
    // current.
    std::optional<core::TaskArchive> archive = fresh.runtime->coordinator().fail_task(code);
    ASSERT_TRUE(RuntimeFixture::finished(
        fresh.run(fresh.runtime->execute_side_effect(effect::FailTask{archive, code, "没有检测到语音"}))));

    EXPECT_TRUE(fresh.log.contains("[runtime] no-speech/mic, silent idle: " + code));
    // Exactly one event: an error notice would make this list longer.
    ASSERT_THAT(fresh.events.names(), ElementsAre("task_state_changed"));
    EXPECT_EQ(fresh.events.events()[0].payload, task_state("idle", trace_id));
    // The ordinary failure line must be absent, as the silent road writes its own line instead.
    EXPECT_FALSE(fresh.log.contains("[runtime] task failed:"));
    EXPECT_TRUE(stop->load());
    EXPECT_EQ(fresh.runtime->active_recording(), nullptr);
    EXPECT_FALSE(**fresh.ducking->lock());
    EXPECT_TRUE(fresh.log.contains("[runtime] audio ducking stopped"));
    EXPECT_EQ(read_model_of(fresh).current_state, "idle");
  }
}

TEST_F(SideEffectsTest, AFailureWithAnArchiveIsNoticedThenArchivedAsFailed) {
  core::TaskContext& task = open_task(core::PressType::Short, core::TaskState::Transcribing);
  // Both ids are copied before fail_task, which takes the task away from the coordinator.
  const std::string trace_id = task.trace_id;
  const std::string task_id = task.task_id;
  const auto stop = running_capture();
  std::optional<core::TaskArchive> archive = fixture.runtime->coordinator().fail_task("ERR_ASR_009");

  execute(effect::FailTask{archive, "ERR_ASR_009", "识别服务异常"});

  EXPECT_TRUE(fixture.log.contains("[runtime] task failed: ERR_ASR_009 识别服务异常"));
  // The notice comes before the idle state, so the pages learn the reason before the task
  // disappears.
  ASSERT_THAT(fixture.events.names(), ElementsAre("error_notice", "task_state_changed"));
  EXPECT_EQ(fixture.events.events()[0].payload, (Json{{"code", "ERR_ASR_009"}, {"message", "识别服务异常"}}));
  EXPECT_EQ(fixture.events.events()[1].payload, task_state("idle", trace_id));
  const app::AppReadModel model = read_model_of(fixture);
  EXPECT_EQ(model.current_state, "idle");
  EXPECT_EQ(model.last_task_result, "failed:ERR_ASR_009");
  EXPECT_TRUE(stop->load());
  EXPECT_EQ(fixture.runtime->active_recording(), nullptr);

  const auto errors = error_log_lines();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["error_code"], "ERR_ASR_009");
  EXPECT_EQ(errors[0]["stage"], "runtime");
  // With the task gone, the ids in the error line have to come from the archive.
  EXPECT_EQ(errors[0]["trace_id"], trace_id);
  EXPECT_EQ(errors[0]["task_id"], task_id);
  const auto traces = trace_lines();
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0]["result"], "failed:ERR_ASR_009");
}

TEST_F(SideEffectsTest, AFailureWithoutATaskIsNoticedShownIdleWithAnEmptyTraceAndLoggedWithoutIds) {
  const auto stop = running_capture();
  **fixture.ducking->lock() = true;

  // No archive is passed, as when something fails outside a task. The capture and the ducking must
  // still be stopped, because no task's end will do it.
  execute(effect::FailTask{std::nullopt, "ERR_LLM_003", "代理服务不可达"});

  EXPECT_TRUE(fixture.log.contains("[runtime] task failed: ERR_LLM_003 代理服务不可达"));
  ASSERT_THAT(fixture.events.names(), ElementsAre("error_notice", "task_state_changed"));
  EXPECT_EQ(fixture.events.events()[0].payload, (Json{{"code", "ERR_LLM_003"}, {"message", "代理服务不可达"}}));
  // The event carries an empty string as its trace id, while the error log line below holds null
  // for both ids.
  EXPECT_EQ(fixture.events.events()[1].payload, task_state("idle", ""));
  const app::AppReadModel model = read_model_of(fixture);
  EXPECT_EQ(model.current_state, "idle");
  // The read model joins code and message with a colon and a space, whereas the task result holds
  // the code alone.
  EXPECT_EQ(model.last_error, "ERR_LLM_003: 代理服务不可达");
  EXPECT_EQ(model.last_task_result, "failed:ERR_LLM_003");
  EXPECT_TRUE(stop->load());
  EXPECT_FALSE(**fixture.ducking->lock());

  const auto errors = error_log_lines();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["error_code"], "ERR_LLM_003");
  EXPECT_EQ(errors[0]["stage"], "runtime");
  EXPECT_EQ(errors[0]["message"], "代理服务不可达");
  EXPECT_EQ(errors[0]["trace_id"], nullptr);
  EXPECT_EQ(errors[0]["task_id"], nullptr);
  // No archive: no trace line.
  EXPECT_FALSE(std::filesystem::exists(fixture.telemetry_dir.path() / "perf_traces.jsonl"));
}

// --- the long-organize result card ---

TEST_F(SideEffectsTest, ALongOrganizeCardArchivesTheTaskKeepsTheBodyWaitingAndShowsTheCard) {
  fixture.app.add_window(kResultCard);
  // An older insert is already waiting, so the later checks show that the card's text replaces it.
  fixture.waiting_insert->payload = core::WaitingInsertPayload{.trace_id = "trace-old", .text = "旧的"};
  core::TaskContext& task = open_task(core::PressType::Long, core::TaskState::Injecting);
  const std::string trace_id = task.trace_id;
  const std::string task_id = task.task_id;
  // The test clock moves only when told to, so the duration in the read model is exactly 2345 ms.
  fixture.clock.advance(std::chrono::milliseconds(2345));
  const core::ResultCardLongOrganize card{
      .card_kind = "long_organize", .body = "会议纪要", .outline = {"一、背景", "二、结论", "三、安排"}};

  // The line break, the spaces and the ideographic space around the text are trimmed, which leaves
  // 13 characters including the two marks. This text differs from the card's own body "会议纪要", so a
  // mix-up of the two would show.
  execute(effect::ShowLongOrganizeResultCard{"\n  会议纪要：周五前完成评审。 \u3000", card, "proxy"});

  const std::string body = "会议纪要：周五前完成评审。";
  // The order is announcement, archive, idle, card, pending insert. The task is closed before the
  // card appears, so the card does not depend on a current task.
  ASSERT_THAT(fixture.events.names(), ElementsAre("task_state_changed", "task_state_changed", "task_state_changed",
                                                  "result_card_show", "waiting_insert_changed"));
  const auto events = fixture.events.events();
  EXPECT_EQ(events[0].payload, task_state("injecting", trace_id));
  EXPECT_EQ(events[1].payload, task_state("idle", trace_id));  // the archive
  EXPECT_EQ(events[2].payload, task_state("idle", trace_id));
  EXPECT_EQ(events[3].target, std::string(kResultCard));
  // The serialized text is compared, so the order of the keys counts as well as their values.
  EXPECT_EQ(events[3].payload.dump(),
            Json({{"kind", "long_organize"},
                  {"trace_id", trace_id},
                  {"text", body},
                  {"provider", "proxy"},
                  {"press_type", "long"},
                  {"task_id", task_id},
                  {"context_source", "long_organize"},
                  {"can_replace_selection", false},
                  {"result_card",
                   {{"card_kind", "long_organize"}, {"body", "会议纪要"}, {"outline", {"一、背景", "二、结论", "三、安排"}}}}})
                .dump());
  // The pages receive the length and the place of display, not the waiting text itself.
  EXPECT_EQ(events[4].payload, (Json{{"has_pending", true}, {"text_chars", 13}, {"display_surface", "result_card"}}));
  EXPECT_FALSE(events[4].target);

  // The text outlives its task: the coordinator is free and the recording flag is back to no task
  // while the insert still waits.
  EXPECT_EQ(fixture.runtime->coordinator().current(), nullptr);
  EXPECT_EQ(fixture.recording_state->load(), core::RecordingStateFlag::kNoTask);
  ASSERT_TRUE(fixture.waiting_insert->payload);
  EXPECT_EQ(fixture.waiting_insert->payload->trace_id, trace_id);
  EXPECT_EQ(fixture.waiting_insert->payload->text, body);
  EXPECT_EQ(fixture.waiting_insert->payload->focus, task_focus);
  EXPECT_EQ(fixture.waiting_insert->payload->press_type, core::PressType::Long);
  // The card stays stored even after it has been sent to its window.
  ASSERT_TRUE(fixture.runtime->pending_result_card());
  EXPECT_EQ(fixture.runtime->pending_result_card()->text, body);

  const app::AppReadModel model = read_model_of(fixture);
  EXPECT_EQ(model.current_state, "idle");
  // The result has its own name instead of "success", since the text has been shown but not yet
  // inserted.
  EXPECT_EQ(model.last_task_result, "long_organize_result_card");
  EXPECT_EQ(model.last_task_duration_ms, 2345u);
  EXPECT_TRUE(model.has_pending_insert);
  EXPECT_EQ(model.pending_insert_text_chars, 13u);
  EXPECT_TRUE(fixture.log.contains("[runtime] long_organize result card shown: body_chars=13, outline_n=3"));

  const auto traces = trace_lines();
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0]["result"], "long_organize_result_card");
  EXPECT_EQ(traces[0]["trace_id"], trace_id);
}

TEST_F(SideEffectsTest, WithoutTheCardWindowTheCardIsKeptPendingForTheReadyHandshake) {
  open_task(core::PressType::Long, core::TaskState::Injecting);
  // No card window was added to this fixture, so the event has nowhere to go. The result is stored
  // and logged, and not sent to other windows.
  execute(effect::ShowLongOrganizeResultCard{"正文", core::ResultCardLongOrganize{.card_kind = "long_organize"}, "p"});
  EXPECT_TRUE(fixture.log.contains("[runtime] result-card webview not found; result text was not broadcast"));
  EXPECT_TRUE(fixture.runtime->pending_result_card());
  EXPECT_TRUE(fixture.events.named("result_card_show").empty());
  // The text the card never got is kept among the recent results too.
  ASSERT_EQ(fixture.result_center->added.size(), 1u);
  EXPECT_EQ(fixture.result_center->added[0].text, "正文");
  EXPECT_EQ(fixture.result_center->added[0].provider, "p");
  // This line is written here too, although no window received the card, so it does not prove
  // delivery. The warning checked above tells the two situations apart.
  EXPECT_TRUE(fixture.log.contains("[runtime] long_organize result card shown: body_chars=2, outline_n=0"));
}

TEST_F(SideEffectsTest, ALongOrganizeCardWithoutATaskShowsNothing) {
  // The state is announced before the task is looked up, which is why one event still appears when
  // there is no task. Nothing is stored after that.
  execute(effect::ShowLongOrganizeResultCard{"正文", core::ResultCardLongOrganize{}, "p"});
  EXPECT_TRUE(fixture.log.contains("[runtime] long organize result-card skipped: no active task"));
  EXPECT_THAT(fixture.events.names(), ElementsAre("task_state_changed"));  // the announcement only
  EXPECT_FALSE(fixture.waiting_insert->payload);
  EXPECT_FALSE(fixture.runtime->pending_result_card());
}

// A blank card body used to leave the task current in Injecting, so that every later press was refused.
TEST_F(SideEffectsTest, ABlankLongOrganizeCardFailsTheTaskAsAnEmptyRewriteReply) {
  fixture.app.add_window(kResultCard);
  core::TaskContext& task = open_task(core::PressType::Long, core::TaskState::Injecting);
  const std::string trace_id = task.trace_id;

  // Blank means empty after trimming, and the ideographic space counts as whitespace, so nothing
  // is left of this body.
  execute(effect::ShowLongOrganizeResultCard{" \n\u3000 ", core::ResultCardLongOrganize{.card_kind = "long_organize"},
                                             "proxy"});

  EXPECT_TRUE(fixture.log.contains("[runtime] long organize result-card skipped: empty body"));
  // The first event is the usual announcement. The blank body is found only after it, and the task
  // then takes the ordinary failure road with a notice followed by idle.
  ASSERT_THAT(fixture.events.names(), ElementsAre("task_state_changed", "error_notice", "task_state_changed"));
  EXPECT_EQ(fixture.events.events()[1].payload, (Json{{"code", "ERR_LLM_002"}, {"message", "/rewrite 返回空文本"}}));
  EXPECT_EQ(fixture.events.events()[2].payload, task_state("idle", trace_id));
  EXPECT_EQ(fixture.runtime->coordinator().current(), nullptr);
  EXPECT_EQ(fixture.recording_state->load(), core::RecordingStateFlag::kNoTask);
  // Neither a pending insert nor a card may remain, or an empty text could be offered for
  // insertion later.
  EXPECT_FALSE(fixture.waiting_insert->payload);
  EXPECT_FALSE(fixture.runtime->pending_result_card());
  EXPECT_EQ(read_model_of(fixture).last_task_result, "failed:ERR_LLM_002");

  const auto errors = error_log_lines();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["error_code"], "ERR_LLM_002");
  EXPECT_EQ(errors[0]["trace_id"], trace_id);
  // If no trace line arrives, at() throws and the test fails instead of reading past the end.
  EXPECT_EQ(trace_lines().at(0)["result"], "failed:ERR_LLM_002");
  // The next dictation can start.
  EXPECT_NE(fixture.runtime->coordinator().start_task(core::PressType::Short, task_focus), nullptr);
}

}  // namespace
}  // namespace talvoro::testing
