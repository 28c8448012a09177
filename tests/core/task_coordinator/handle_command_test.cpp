/*
 * Sends user, worker and internal commands to TaskCoordinator::handle_command and checks the
 * optional side effect it answers, the active task, the shared recording flag and the captured
 * log. Most tests begin with transcribing_task() from the fixture, which starts a task, moves it
 * to Transcribing and empties the log, so that later checks see just what the command wrote. From
 * there a dictation runs through AsrFinal, Organized and Injected, while a cancel, a blank text or
 * a Failed ends it early. Results that arrive late, or that carry another trace id, must leave the
 * active task as it was.
 */
#include <string>
#include <vector>

#include "core/task_coordinator/task_coordinator_fixture.hpp"

namespace talvoro::core {
namespace {

using Fixture = testing_support::TaskCoordinatorTest;

// Appends whole pieces, so `times` counts characters even where one piece takes several bytes in
// UTF-8. A count of zero or less gives an empty string.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) {
    out += piece;
  }
  return out;
}

// Undo does not depend on a task: the answer is the same with none and with one in Transcribing,
// and the task's state does not move.
TEST_F(Fixture, UndoAnswersRunUndoWithOrWithoutATask) {
  EXPECT_TRUE(std::holds_alternative<side_effect::RunUndo>(*coordinator.handle_command(user::UndoKeyPressed{})));
  transcribing_task();
  EXPECT_TRUE(std::holds_alternative<side_effect::RunUndo>(*coordinator.handle_command(user::UndoKeyPressed{})));
  EXPECT_EQ(coordinator.current()->state, TaskState::Transcribing);
}

TEST_F(Fixture, CancelFailsTheTaskAsCanceledAndAnswersCompleteTask) {
  // With nothing to cancel the answer is nullopt, not a CompleteTask.
  EXPECT_EQ(coordinator.handle_command(user::CancelCurrentTask{}), std::nullopt);
  // Copied before the cancel, since afterwards the coordinator has no task left to read it from.
  const std::string trace_id = transcribing_task().trace_id;
  auto effect = coordinator.handle_command(user::CancelCurrentTask{});
  ASSERT_TRUE(effect);
  EXPECT_TRUE(std::holds_alternative<side_effect::CompleteTask>(*effect));
  EXPECT_EQ(coordinator.current(), nullptr);
  EXPECT_EQ(flag->load(), RecordingStateFlag::kNoTask);
  // The whole log is compared. The setup emptied it, and the cancel adds this one line without any
  // state transition line.
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"[coordinator] 任务取消: trace_id=" + trace_id});
}

TEST_F(Fixture, OtherUserAndInternalCommandsAreNotTheCoordinators) {
  TaskContext& task = transcribing_task();
  // RecordingTimeout carries the active task's own trace id, so its nullopt cannot be put down to
  // a trace mismatch; the kind of command alone decides.
  const RuntimeCommand commands[] = {
      user::MainKeyDown{},
      user::RoleCaptureStart{CaptureIntent::Ask},
      user::ResumeInsert{},
      user::ReplaceSelection{"hmd-task-1"},
      user::AutoDictSendIntent{false, {}},
      internal::RecordingTimeout{task.trace_id},
      internal::ResultCardClosed{},
      internal::AutoDictCacheSnapshot{{}, "text"},
  };
  for (const auto& command : commands) {
    EXPECT_EQ(coordinator.handle_command(command), std::nullopt) << label(command);
  }
  EXPECT_EQ(task.state, TaskState::Transcribing);
  EXPECT_TRUE(capture.lines().empty());
}

// A dictation goes to the long pipeline from 80 characters on, counted after trimming, and the
// choice overwrites the press type. Each task here starts as Short, so the Long rows show that the
// length decides and not the key press.
TEST_F(Fixture, AsrFinalChoosesTheLengthPipelineByTrimmedCharacters) {
  struct Case {
    std::string text;
    PressType press_type;
    TaskState state;
    bool long_pipeline;
  };
  // Both ways of miscounting would show. The second row has 79 characters but far more than 80
  // bytes. The third has 83 characters untrimmed (2 spaces, 79, one U+3000, one newline) and 79
  // trimmed. The last row shows that single-byte letters meet the same limit.
  const Case cases[] = {
      {repeat("好", 80), PressType::Long, TaskState::Organizing, true},
      {repeat("好", 79), PressType::Short, TaskState::Injecting, false},  // 237 bytes
      {"  " + repeat("好", 79) + "\u3000\n", PressType::Short, TaskState::Injecting, false},
      {repeat("a", 80), PressType::Long, TaskState::Organizing, true},
  };
  for (const auto& c : cases) {
    TaskContext& task = transcribing_task(PressType::Short);
    auto effect = coordinator.handle_command(asr_final(c.text));
    if (c.long_pipeline) {
      EXPECT_EQ(effect_as<side_effect::RunLongPressPipeline>(effect).text, c.text);
    } else {
      EXPECT_EQ(effect_as<side_effect::RunShortPressPipeline>(effect).text, c.text);  // untrimmed
    }
    EXPECT_EQ(task.press_type, c.press_type);
    EXPECT_EQ(task.state, c.state);
    // The raw text keeps its surrounding whitespace too; trimming serves the count and does not
    // change what is stored.
    EXPECT_EQ(task.raw_asr_text, c.text);
    EXPECT_EQ(task.asr_provider, "volc");
    // A second start is refused while a task is active, so each round has to end by giving its
    // task up.
    coordinator.drop_task();
  }
}

TEST_F(Fixture, AsrFinalOfAnAskOrTranslationTaskGoesToItsPipeline) {
  TaskContext& ask = transcribing_task(PressType::HelpMeDo);
  // 100 characters would be enough for the long pipeline, yet the kind of the task comes first:
  // press_type stays HelpMeDo and is not rewritten to Long.
  auto effect = coordinator.handle_command(asr_final(repeat("帮", 100)));
  EXPECT_EQ(effect_as<side_effect::RunHelpMeDoPipeline>(effect).text, repeat("帮", 100));
  EXPECT_EQ(ask.press_type, PressType::HelpMeDo);
  EXPECT_EQ(ask.state, TaskState::Organizing);
  coordinator.drop_task();

  transcribing_task(PressType::Translation);
  auto final_result = asr_final("hello");
  // The two language fields sit on the AsrFinal itself, beside the nested result, and have to be
  // carried over into the side effect.
  final_result.translation_source_language = "ja";
  final_result.translation_destination = "zh";
  const auto translation_effect = coordinator.handle_command(final_result);
  const auto& translation = effect_as<side_effect::RunTranslationPipeline>(translation_effect);
  EXPECT_EQ(translation.text, "hello");
  EXPECT_EQ(translation.translation_source_language, "ja");
  EXPECT_EQ(translation.translation_destination, "zh");
  EXPECT_EQ(coordinator.current()->press_type, PressType::Translation);
}

// A text with nothing left after trimming ends the task instead of starting a pipeline. The
// FailTask answer holds the archive, because the coordinator has already let go of the task when
// the caller receives it.
TEST_F(Fixture, BlankRecognitionFailsTheTaskWithErrAsr004) {
  // The last two entries hold Unicode blanks: the ideographic space, the no-break space and the
  // line separator. A trim that knew only ASCII whitespace would take them for text and start a
  // pipeline.
  const std::string blanks[] = {"", "   ", " \n\r\n\t", "\u3000\u3000", "\u00A0\u2028"};
  for (const auto& blank : blanks) {
    const std::string trace_id = transcribing_task(PressType::Short).trace_id;
    auto effect = coordinator.handle_command(asr_final(blank));
    const auto& failed = effect_as<side_effect::FailTask>(effect);
    EXPECT_EQ(failed.code, "ERR_ASR_004");
    EXPECT_EQ(failed.message, "ASR 返回空文本");
    ASSERT_TRUE(failed.archive);
    EXPECT_EQ(failed.archive->trace_id, trace_id);
    EXPECT_EQ(failed.archive->perf.result, "failed:ERR_ASR_004");
    EXPECT_EQ(failed.archive->status, HistoryStatus::Failed);
    // The archive keeps the blank exactly as it was received, so an empty answer and one made of
    // spaces can still be told apart in the history.
    EXPECT_EQ(failed.archive->raw_asr_text, blank);
    // No drop_task() is needed at the end of the round: the failure has already cleared the task,
    // and the next start is accepted.
    EXPECT_EQ(coordinator.current(), nullptr);
    EXPECT_EQ(flag->load(), RecordingStateFlag::kNoTask);
  }
}

TEST_F(Fixture, AsrFinalLogsItsTimingsInOrderWithoutTheText) {
  transcribing_task();
  auto final_result = asr_final("秘密的内容");
  // asr_final() leaves these three fields empty, so they are filled here to get a log line for
  // each.
  final_result.result.duration_ms = 1800;
  final_result.result.finish_to_final_ms = 420;
  final_result.result.x_tt_logid = "20260131abc";
  coordinator.handle_command(final_result);
  // The prefix filter keeps other lines the command may write out of the comparison, while the
  // order of these three is still checked.
  EXPECT_EQ(capture.with_prefix("[coordinator] ASR"), (std::vector<std::string>{
                                                          "[coordinator] ASR finish_to_final=420ms",
                                                          "[coordinator] ASR duration=1800ms",
                                                          "[coordinator] ASR x_tt_logid=20260131abc",
                                                      }));
  // Searches every line, not just those with the ASR prefix, and for the first two characters
  // only, so a shortened preview of the text would be caught as well.
  for (const auto& line : capture.lines()) {
    EXPECT_EQ(line.find("秘密"), std::string::npos) << line;
  }
}

TEST_F(Fixture, LateAsrFinalLeavesANewRecordingUntouched) {
  // Started directly and not through transcribing_task(), because the task has to stay in
  // Recording, where no recognition result is expected yet.
  TaskContext* task = coordinator.start_task(PressType::Short, editor_focus());
  // The blank entry matters: the state has to be checked before the text is. In the other order "
  // " would fail the new recording with ERR_ASR_004. Neither result has a trace id, so the task's
  // state is all that marks them as late.
  const std::string blank_and_text[] = {"上一个任务的结果", "  "};
  for (const auto& text : blank_and_text) {
    EXPECT_EQ(coordinator.handle_command(asr_final(text)), std::nullopt);
    // Asserted, not just expected, because the lines below read through `task`, which is usable
    // only while it is still the active one.
    ASSERT_EQ(coordinator.current(), task);
    EXPECT_EQ(task->state, TaskState::Recording);
    EXPECT_EQ(task->raw_asr_text, std::nullopt);
    EXPECT_EQ(task->asr_provider, std::nullopt);
    EXPECT_EQ(flag->load(), RecordingStateFlag::kRecording);
  }
  EXPECT_TRUE(capture.contains("[coordinator] stale AsrFinal dropped (task state Recording)"));
}

TEST_F(Fixture, LateAsrFinalDoesNotRestartATaskAlreadyOrganizing) {
  TaskContext& task = transcribing_task(PressType::Short);
  // 90 characters choose the long pipeline, which leaves the task in Organizing. The one-character
  // result that follows would choose the short one, so accepting it would change the state, the
  // raw text and the press type.
  coordinator.handle_command(asr_final(repeat("长", 90)));
  ASSERT_EQ(task.state, TaskState::Organizing);
  EXPECT_EQ(coordinator.handle_command(asr_final("短")), std::nullopt);
  EXPECT_EQ(task.state, TaskState::Organizing);
  EXPECT_EQ(task.raw_asr_text, repeat("长", 90));
}

// Without a task a blank result does not become a FailTask either; both calls answer nullopt.
TEST_F(Fixture, AsrFinalWithoutATaskAnswersNothing) {
  EXPECT_EQ(coordinator.handle_command(asr_final("文本")), std::nullopt);
  EXPECT_EQ(coordinator.handle_command(asr_final(" ")), std::nullopt);
  // Two results but one line: the refused transition is reported a single time for the pair.
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"[coordinator] 状态转移失败：没有活跃任务"});
  EXPECT_EQ(flag->load(), RecordingStateFlag::kNoTask);
}

TEST_F(Fixture, OrganizedOfAnotherTraceIsDroppedAndLeavesTheTaskAlone) {
  EXPECT_EQ(coordinator.handle_command(worker::Organized{"trace-x", "t", "v1", "p", {}, {}}), std::nullopt);
  TaskContext& task = transcribing_task(PressType::Short);
  coordinator.handle_command(asr_final(repeat("长", 90)));
  // Removes the lines of the recognition, so that the drop message is the only one left to
  // compare.
  capture.clear();
  // The task is in Organizing, the very state that waits for this result, so the trace id is the
  // only thing that gives the late one away.
  EXPECT_EQ(coordinator.handle_command(worker::Organized{"trace-previous", "旧的", "v1", "p", {}, {}}), std::nullopt);
  EXPECT_EQ(task.state, TaskState::Organizing);
  EXPECT_EQ(task.final_text, std::nullopt);
  EXPECT_EQ(task.rewrite_provider, std::nullopt);
  EXPECT_EQ(capture.lines(),
            std::vector<std::string>{"[coordinator] stale Organized dropped (no matching active task)"});
}

// Setup for tests of Organized results: a task brought to Organizing through a long recognition,
// and a result that carries this task's trace id and so passes the stale check.
class OrganizedTest : public Fixture {
 protected:
  // The 90 characters are needed: under 80 the task would go straight to Injecting. The log is
  // emptied last, so its first line afterwards is the first one written for the Organized command.
  TaskContext& organizing_task() {
    TaskContext& task = transcribing_task(PressType::Short);
    coordinator.handle_command(asr_final(repeat("长", 90)));
    capture.clear();
    return task;
  }

  // Text, version and provider are fixed, so tests vary only the two inputs that decide between
  // card and injection.
  worker::Organized organized(const TaskContext& task, std::optional<std::string> output_kind,
                              std::optional<ResultCardLongOrganize> card) {
    return worker::Organized{task.trace_id, "整理好的", "v3", "qwen", std::move(output_kind), std::move(card)};
  }
};

TEST_F(OrganizedTest, TextIsInjectedAndTheTaskRecordsTheRewrite) {
  TaskContext& task = organizing_task();
  auto effect = coordinator.handle_command(organized(task, std::nullopt, std::nullopt));
  EXPECT_EQ(effect_as<side_effect::RunInject>(effect).text, "整理好的");
  EXPECT_EQ(task.state, TaskState::Injecting);
  EXPECT_EQ(task.final_text, "整理好的");
  EXPECT_EQ(task.rewrite_provider, "qwen");
  // The hand-driven clock has not been advanced, so the end time is its starting point, the Unix
  // epoch, written with milliseconds and an explicit offset.
  EXPECT_EQ(task.organize_end_at, "1970-01-01T00:00:00.000+00:00");
  // The task has neither a profile nor a route here, so a new profile is made from the version in
  // the result and default values for the rest.
  EXPECT_EQ(task.prompt_profile,
            (PromptProfile{"v3", "fallback", Domain::General, Scene::PlainInput, std::nullopt}));
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                 "[coordinator] worker organized: output_kind=none, has_card=false",
                                 "[coordinator] 状态转移: Organizing → Injecting",
                             }));
}

TEST_F(OrganizedTest, AnExistingProfileKeepsAllButItsVersionAndARouteFeedsANewOne) {
  TaskContext& task = organizing_task();
  // Every field differs from the defaults of a new profile, so rebuilding the profile instead of
  // updating its version would show in the comparison.
  task.prompt_profile = PromptProfile{"v1", "code", Domain::Code, Scene::Command, StyleId::Humor};
  coordinator.handle_command(organized(task, "text", std::nullopt));
  EXPECT_EQ(task.prompt_profile, (PromptProfile{"v3", "code", Domain::Code, Scene::Command, StyleId::Humor}));
  coordinator.drop_task();

  TaskContext& routed = organizing_task();
  // With a route but no profile, domain and scene come from the route, while the second field is
  // still "fallback" and the style stays empty.
  routed.route = RouteDecision{0.8F, std::nullopt, Domain::CustomerService, Scene::ChatReply};
  coordinator.handle_command(organized(routed, std::nullopt, std::nullopt));
  EXPECT_EQ(routed.prompt_profile,
            (PromptProfile{"v3", "fallback", Domain::CustomerService, Scene::ChatReply, std::nullopt}));
}

// A card is shown only when the kind is exactly "card" and a card came with it. Any other row
// injects the text, even if a card is present.
TEST_F(OrganizedTest, CardOrInjectIsDecidedByTheExactOutputKindAndTheCard) {
  const ResultCardLongOrganize card{"summary", "正文", {"一", "二"}, std::nullopt, std::nullopt, std::nullopt};
  struct Case {
    std::optional<std::string> output_kind;
    bool with_card;
    bool shows_card;
    std::string log;
  };
  // The third row differs from the first by one capital letter and still injects, so the
  // comparison is case-sensitive. A missing kind is logged as "none".
  const Case cases[] = {
      {"card", true, true, "[coordinator] worker organized: output_kind=card, has_card=true"},
      {"card", false, false, "[coordinator] worker organized: output_kind=card, has_card=false"},
      {"Card", true, false, "[coordinator] worker organized: output_kind=Card, has_card=true"},
      {"text", true, false, "[coordinator] worker organized: output_kind=text, has_card=true"},
      {std::nullopt, true, false, "[coordinator] worker organized: output_kind=none, has_card=true"},
  };
  for (const auto& c : cases) {
    TaskContext& task = organizing_task();
    // The card is wrapped in an optional because a plain card and nullopt have no common type for
    // the conditional operator.
    auto effect = coordinator.handle_command(
        organized(task, c.output_kind, c.with_card ? std::optional(card) : std::nullopt));
    if (c.shows_card) {
      const auto& shown = effect_as<side_effect::ShowLongOrganizeResultCard>(effect);
      EXPECT_EQ(shown.text, "整理好的");
      EXPECT_EQ(shown.result_card, card);
      EXPECT_EQ(shown.provider, "qwen");
    } else {
      EXPECT_EQ(effect_as<side_effect::RunInject>(effect).text, "整理好的");
    }
    EXPECT_EQ(capture.lines().front(), c.log);
    // Compares presence with the condition, so it also proves that the fallback line is absent in
    // the four rows that do not ask for a card they lack.
    EXPECT_EQ(capture.contains("[coordinator] output_kind=card but result_card missing → fallback to RunInject"),
              c.output_kind == "card" && !c.with_card);
    capture.clear();
    coordinator.drop_task();
  }
}

TEST_F(OrganizedTest, ARefusedMoveToInjectingAnswersNothing) {
  TaskContext& task = organizing_task();
  // Moves the same task on to Inserted. Its trace id still matches, so the result passes the stale
  // check and is stopped by the transition instead, as Inserted does not lead back to Injecting.
  // Answering RunInject here would insert the text a second time.
  ASSERT_TRUE(coordinator.transition_state(TaskState::Injecting));
  ASSERT_TRUE(coordinator.transition_state(TaskState::Inserted));
  EXPECT_EQ(coordinator.handle_command(organized(task, std::nullopt, std::nullopt)), std::nullopt);
  EXPECT_EQ(task.state, TaskState::Inserted);
}

TEST_F(Fixture, InjectedRecordsTheInsertedTextAndOpensTheUndoWindow) {
  // Resuming puts a task directly into Injecting, which saves the steps through recognition.
  coordinator.resume_task("trace-1", editor_focus(), PressType::Short);
  // Differs from the text in the command, to show that the inserted text replaces the one planned
  // before.
  coordinator.current()->final_text = "before overlap trimming";
  capture.clear();
  auto effect = coordinator.handle_command(worker::Injected{"插入的文本", 5});
  EXPECT_TRUE(std::holds_alternative<side_effect::StartUndoWindow>(*effect));
  EXPECT_EQ(coordinator.current()->final_text, "插入的文本");
  EXPECT_EQ(coordinator.current()->state, TaskState::Inserted);
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                 "[coordinator] 状态转移: Injecting → Inserted",
                                 "[coordinator] 注入完成: 5 字符",
                             }));
}

TEST_F(Fixture, InjectedWithoutATaskStillOpensTheUndoWindow) {
  // The refused transition does not stop the command: it is logged by the transition and again by
  // the handler, then the undo window opens all the same, as the worker has already reported the
  // insertion.
  auto effect = coordinator.handle_command(worker::Injected{"text", 4});
  EXPECT_TRUE(std::holds_alternative<side_effect::StartUndoWindow>(*effect));
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                 "[coordinator] 状态转移失败：没有活跃任务",
                                 "[coordinator] Injecting → Inserted 转移失败",
                                 "[coordinator] 注入完成: 4 字符",
                             }));
}

TEST_F(Fixture, FailedEndsATranscribingTaskWithItsCode) {
  const std::string trace_id = transcribing_task().trace_id;
  // This failure names no trace, so it is taken as the active task's own because that task is in
  // Transcribing.
  auto effect = coordinator.handle_command(worker::Failed{"ERR_ASR_009", "streaming task panic: x"});
  const auto& failed = effect_as<side_effect::FailTask>(effect);
  EXPECT_EQ(failed.code, "ERR_ASR_009");
  EXPECT_EQ(failed.message, "streaming task panic: x");
  ASSERT_TRUE(failed.archive);
  EXPECT_EQ(failed.archive->trace_id, trace_id);
  EXPECT_EQ(failed.archive->perf.result, "failed:ERR_ASR_009");
  EXPECT_EQ(coordinator.current(), nullptr);
}

TEST_F(Fixture, FailedWithoutATaskStillAnswersFailTaskForTheNotice) {
  // An untraced failure is still answered when there is no task. The archive is empty, as there is
  // nothing to record, but the code gets through for the notice.
  auto effect = coordinator.handle_command(worker::Failed{"ERR_LLM_003", "代理服务不可达"});
  const auto& failed = effect_as<side_effect::FailTask>(effect);
  EXPECT_EQ(failed.archive, std::nullopt);
  EXPECT_EQ(failed.code, "ERR_LLM_003");
}

TEST_F(Fixture, LateFailedLeavesATaskThatIsNotWaitingForRecognition) {
  TaskContext* recording = coordinator.start_task(PressType::Short, editor_focus());
  // The task is still recording, so a failure without a trace cannot be its own. Taking it would
  // end a recording in progress.
  EXPECT_EQ(coordinator.handle_command(worker::Failed{"ERR_ASR_009", "old"}), std::nullopt);
  ASSERT_EQ(coordinator.current(), recording);
  EXPECT_EQ(recording->state, TaskState::Recording);
  EXPECT_EQ(recording->error_code, std::nullopt);
  EXPECT_EQ(flag->load(), RecordingStateFlag::kRecording);
  EXPECT_TRUE(capture.contains("[coordinator] stale Failed dropped (task state Recording)"));
}

// A task cancelled or failed while it was transcribing leaves its recognition running; its late result
// must not be taken by the next task that waits for its own.
TEST_F(Fixture, ARecognitionResultOfAnotherRecordingIsDroppedByItsTrace) {
  TaskContext& next = transcribing_task();
  const std::string next_trace = next.trace_id;
  // The task is in Transcribing and waits for just such a result, so the state check would let
  // this one through; only the trace id can turn it away.
  worker::AsrFinal late = asr_final("上一条的文字");
  late.trace_id = "trace-cancelled";
  EXPECT_EQ(coordinator.handle_command(late), std::nullopt);
  EXPECT_EQ(coordinator.handle_command(worker::Failed{"ERR_ASR_003", "connect refused", "trace-cancelled"}),
            std::nullopt);
  ASSERT_EQ(coordinator.current(), &next);
  EXPECT_EQ(next.state, TaskState::Transcribing);
  EXPECT_EQ(next.raw_asr_text, std::nullopt);
  EXPECT_EQ(next.error_code, std::nullopt);
  EXPECT_TRUE(capture.contains("[coordinator] stale AsrFinal dropped (trace trace-cancelled is not the active task's)"));
  EXPECT_TRUE(capture.contains("[coordinator] stale Failed dropped (trace trace-cancelled is not the active task's)"));

  // The counterpart: a result with the matching trace is accepted, so the drops above come from
  // the mismatch and not from having a trace at all. Its six characters choose the short pipeline.
  worker::AsrFinal own = asr_final("这一条的文字");
  own.trace_id = next_trace;
  EXPECT_TRUE(std::holds_alternative<side_effect::RunShortPressPipeline>(*coordinator.handle_command(own)));
}

TEST_F(Fixture, ATracedFailureWithoutATaskIsDroppedWithoutANotice) {
  // Unlike an untraced failure, one that names a trace belongs to a task that is already gone, so
  // no FailTask is answered.
  EXPECT_EQ(coordinator.handle_command(worker::Failed{"ERR_ASR_003", "connect refused", "trace-cancelled"}),
            std::nullopt);
  // An empty text would fail a waiting task, but with no task it must not turn into a failure
  // notice.
  worker::AsrFinal late = asr_final("");
  late.trace_id = "trace-cancelled";
  EXPECT_EQ(coordinator.handle_command(late), std::nullopt);
  EXPECT_EQ(flag->load(), RecordingStateFlag::kNoTask);
}

TEST_F(Fixture, ResultsTheLoopShouldHaveTakenAreLoggedAndIgnored) {
  TaskContext& task = transcribing_task();
  struct Case {
    RuntimeCommand command;
    std::string log;
  };
  // The first two entries carry the active task's trace id, so they are ignored for their kind and
  // not as stale. Each one leaves a warning in the log and no side effect.
  const Case cases[] = {
      {worker::ShortOrganized{task.trace_id, "t", {}, {}, {}},
       "[coordinator] ⚠ ShortOrganized 不应到达 coordinator，应在 run_loop 中拦截"},
      {worker::TranslationFailed{task.trace_id, "t", "c", "m"},
       "[coordinator] ⚠ TranslationFailed 不应到达 coordinator，应在 run_loop 中拦截"},
      {worker::HelpMeDoCompleted{"hmd-task-1", "t", "p", {}, 1, false},
       "[coordinator] ⚠ HelpMeDoCompleted 不应到达 coordinator，应在 run_loop 中拦截"},
      {worker::HelpMeDoFailed{"hmd-task-1", "t", "c", "m"},
       "[coordinator] ⚠ HelpMeDoFailed 不应到达 coordinator，应在 run_loop 中拦截"},
  };
  for (const auto& c : cases) {
    // Emptied in each round, so that the comparison proves exactly one line per command.
    capture.clear();
    EXPECT_EQ(coordinator.handle_command(c.command), std::nullopt);
    EXPECT_EQ(capture.lines(), std::vector<std::string>{c.log});
  }
  EXPECT_EQ(task.state, TaskState::Transcribing);
}

TEST_F(Fixture, ShortDictationFromStartToIdleWithTheFlagAtEveryStep) {
  std::vector<RecordingStateFlag::Value> seen;
  coordinator.start_task(PressType::Short, editor_focus());
  seen.push_back(flag->load());
  coordinator.transition_state(TaskState::Transcribing);
  seen.push_back(flag->load());
  // Four characters take the short pipeline, so the task goes from Transcribing straight to
  // Injecting without passing Organizing.
  coordinator.handle_command(asr_final("你好世界"));
  seen.push_back(flag->load());
  coordinator.handle_command(worker::Injected{"你好世界。", 5});
  seen.push_back(flag->load());
  auto archive = coordinator.complete_task();
  seen.push_back(flag->load());
  // The flag has three values for all the states: kRecording while audio is taken, kBusy from the
  // stop up to the end of the task, and kNoTask once it is completed.
  EXPECT_EQ(seen, (std::vector<RecordingStateFlag::Value>{RecordingStateFlag::kRecording, RecordingStateFlag::kBusy,
                                                          RecordingStateFlag::kBusy, RecordingStateFlag::kBusy,
                                                          RecordingStateFlag::kNoTask}));
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->raw_asr_text, "你好世界");
  EXPECT_EQ(archive->final_text, "你好世界。");
  // Counted on the final text in characters: four plus the full stop the worker added make 5,
  // although they take 15 bytes.
  EXPECT_EQ(archive->output_chars, 5U);
  EXPECT_EQ(archive->asr_provider, "volc");
  EXPECT_EQ(archive->perf.result, "success");
}

}  // namespace
}  // namespace talvoro::core
