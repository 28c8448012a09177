/*
 * Calls the lifecycle methods of TaskCoordinator directly, without commands: starting or resuming
 * a task, moving it between states, archiving it and ending it by completion, failure or drop. The
 * coordinator holds one task at a time, and the ways to end it free the place for the next. The
 * shared flag follows along: kRecording in the Recording state, kNoTask without a task, kBusy in
 * the other states tested. Durations come from the fixture's hand-driven clock, so they are exact.
 */
#include <chrono>
#include <string>
#include <vector>

#include "core/task_coordinator/task_coordinator_fixture.hpp"

namespace talvoro::core {
namespace {

using namespace std::chrono_literals;
using Fixture = testing_support::TaskCoordinatorTest;

TEST_F(Fixture, ANewCoordinatorHasNoTaskAndClearsTheFlag) {
  auto stale = std::make_shared<RecordingStateFlag>();
  // Set to busy beforehand, so the kNoTask seen below can only come from the constructor. A second
  // coordinator is needed because the fixture's own was built before the test body runs.
  stale->store(RecordingStateFlag::kBusy);
  TaskCoordinator fresh(stale, clock);
  EXPECT_EQ(fresh.current(), nullptr);
  EXPECT_EQ(stale->load(), RecordingStateFlag::kNoTask);
}

TEST_F(Fixture, StartTaskOpensARecordingTaskWithFreshIds) {
  TaskContext* task = coordinator.start_task(PressType::Translation, editor_focus());
  ASSERT_NE(task, nullptr);
  EXPECT_TRUE(task->task_id.starts_with("task-"));
  EXPECT_TRUE(task->trace_id.starts_with("trace-"));
  // The offsets skip "task-" (5 characters) and "trace-" (6), so the bare ids are compared; with
  // the prefixes left in, they would differ in any case.
  EXPECT_NE(task->task_id.substr(5), task->trace_id.substr(6));
  EXPECT_EQ(task->press_type, PressType::Translation);
  EXPECT_EQ(task->state, TaskState::Recording);
  EXPECT_EQ(task->focus, editor_focus());
  // One check for four optionals: a single filled one makes the whole expression true.
  EXPECT_FALSE(task->raw_asr_text || task->final_text || task->route || task->duration_ms);
  EXPECT_EQ(flag->load(), RecordingStateFlag::kRecording);
}

TEST_F(Fixture, ASecondStartIsRefusedAndKeepsTheFirstTask) {
  TaskContext* first = coordinator.start_task(PressType::Short, editor_focus());
  ASSERT_NE(first, nullptr);
  // Copied by value, because a refused start that overwrote the task in place would change what
  // `first` points to as well.
  const std::string task_id = first->task_id;
  const std::string trace_id = first->trace_id;
  // Moves the flag to kBusy. A refused start that still touched the flag would set it back to
  // kRecording, which the last check would notice.
  ASSERT_TRUE(coordinator.transition_state(TaskState::Transcribing));

  EXPECT_EQ(coordinator.start_task(PressType::Long, FocusSnapshot{}), nullptr);
  EXPECT_EQ(coordinator.resume_task("trace-other", FocusSnapshot{}, PressType::Short), nullptr);
  EXPECT_TRUE(capture.contains("[coordinator] 拒绝创建任务：已有活跃任务"));
  EXPECT_TRUE(capture.contains("[coordinator] 拒绝恢复任务：已有活跃任务"));
  EXPECT_EQ(coordinator.current()->task_id, task_id);
  EXPECT_EQ(coordinator.current()->trace_id, trace_id);
  EXPECT_EQ(coordinator.current()->state, TaskState::Transcribing);
  EXPECT_EQ(flag->load(), RecordingStateFlag::kBusy);
}

TEST_F(Fixture, ResumeTaskKeepsTheWaitingTraceAndStartsInjecting) {
  TaskContext* task = coordinator.resume_task("trace-waiting", editor_focus(), PressType::Long);
  ASSERT_NE(task, nullptr);
  EXPECT_TRUE(task->task_id.starts_with("task-resume-"));
  // The prefix "task-resume-" takes 12 characters, which leaves 36 for the generated part.
  EXPECT_EQ(task->task_id.size(), 48U);
  EXPECT_EQ(task->trace_id, "trace-waiting");
  EXPECT_EQ(task->press_type, PressType::Long);
  EXPECT_EQ(task->state, TaskState::Injecting);
  EXPECT_EQ(flag->load(), RecordingStateFlag::kBusy);
  // A resumed task begins in Injecting, so the log has the resume line alone and no transition
  // line.
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"[coordinator] 恢复任务: trace_id=trace-waiting"});
}

TEST_F(Fixture, TransitionsAreCheckedAndLoggedByDebugName) {
  // Without a task even a plain move is refused, and the log gives that reason instead of naming
  // two states.
  EXPECT_FALSE(coordinator.transition_state(TaskState::Recording));
  coordinator.start_task(PressType::Short, editor_focus());
  EXPECT_FALSE(coordinator.transition_state(TaskState::Recording));  // same state, not listed
  EXPECT_FALSE(coordinator.transition_state(TaskState::Injecting));
  EXPECT_EQ(coordinator.current()->state, TaskState::Recording);
  EXPECT_EQ(flag->load(), RecordingStateFlag::kRecording);
  // Refused moves leave state and flag alone but do write a line each. Starting the task adds none
  // of its own.
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                 "[coordinator] 状态转移失败：没有活跃任务",
                                 "[coordinator] 非法状态转移: Recording → Recording",
                                 "[coordinator] 非法状态转移: Recording → Injecting",
                             }));
}

TEST_F(Fixture, DrivesATaskThroughEveryStateToCompletion) {
  coordinator.start_task(PressType::Short, editor_focus());
  // Includes the detour through WaitingInsert, the one state here from which the task returns to a
  // state it has already been in.
  const std::vector<TaskState> path = {TaskState::Transcribing,  TaskState::Organizing, TaskState::Injecting,
                                       TaskState::WaitingInsert, TaskState::Injecting,  TaskState::Inserted,
                                       TaskState::UndoWindowClosed};
  for (TaskState next : path) {
    // Asserted because each step starts from the state the previous one reached; after one refusal
    // the rest would fail for no reason of their own.
    ASSERT_TRUE(coordinator.transition_state(next)) << common::variant_name(next);
    // Still busy in Inserted and UndoWindowClosed: the flag is cleared by ending the task, not by
    // reaching a late state.
    EXPECT_EQ(flag->load(), RecordingStateFlag::kBusy);
  }
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                 "[coordinator] 状态转移: Recording → Transcribing",
                                 "[coordinator] 状态转移: Transcribing → Organizing",
                                 "[coordinator] 状态转移: Organizing → Injecting",
                                 "[coordinator] 状态转移: Injecting → WaitingInsert",
                                 "[coordinator] 状态转移: WaitingInsert → Injecting",
                                 "[coordinator] 状态转移: Injecting → Inserted",
                                 "[coordinator] 状态转移: Inserted → UndoWindowClosed",
                             }));
  // The clock stood still during the transitions, so this one step is the task's whole duration.
  clock.advance(1234ms);
  auto archive = coordinator.complete_task();
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->perf.result, "success");
  EXPECT_EQ(archive->status, HistoryStatus::Success);
  EXPECT_EQ(archive->duration_ms, 1234U);
  EXPECT_EQ(coordinator.current(), nullptr);
  EXPECT_EQ(flag->load(), RecordingStateFlag::kNoTask);
}

TEST_F(Fixture, InsertedMayGoIdleButNotBackToInjecting) {
  coordinator.resume_task("trace-1", editor_focus(), PressType::Short);
  ASSERT_TRUE(coordinator.transition_state(TaskState::Inserted));
  EXPECT_FALSE(coordinator.transition_state(TaskState::Injecting));
  EXPECT_TRUE(capture.contains("[coordinator] 非法状态转移: Inserted → Injecting"));
  // Moving to Idle does not end the task: the flag stays kBusy instead of going to kNoTask, and
  // the same task can go on to Recording.
  EXPECT_TRUE(coordinator.transition_state(TaskState::Idle));
  EXPECT_EQ(flag->load(), RecordingStateFlag::kBusy);
  EXPECT_TRUE(coordinator.transition_state(TaskState::Recording));
  EXPECT_EQ(flag->load(), RecordingStateFlag::kRecording);
}

TEST_F(Fixture, ArchiveCopiesTheTaskAndLeavesItActive) {
  TaskContext* task = coordinator.start_task(PressType::Long, editor_focus());
  task->raw_asr_text = "原始文本";
  task->final_text = "整理后的文本";
  task->asr_provider = "volc";
  task->rewrite_provider = "qwen";
  task->record_start_at = "2026-01-31T09:15:02.123+08:00";
  task->inject_end_at = "2026-01-31T09:15:09.456+08:00";
  task->route = RouteDecision{0.9F, std::nullopt, Domain::Code, Scene::Command};
  task->prompt_profile = PromptProfile{"v7", "code", Domain::Code, Scene::Command, StyleId::Humor};
  task->length_hint = LengthHint::Expand;
  task->style = StyleId::Humor;
  task->cursor_before_text = "not archived";

  // The first argument is the caller's own label and ends up unchanged in perf.result. The task
  // stays active, so an archive can be taken before it ends.
  auto archive = coordinator.build_archive("long_organize_result_card", HistoryStatus::Success);
  ASSERT_TRUE(archive);
  // The six characters take 18 bytes in UTF-8.
  EXPECT_EQ(archive->output_chars, 6U);  // characters, not bytes
  EXPECT_EQ(archive->trace_id, task->trace_id);
  EXPECT_EQ(archive->task_id, task->task_id);
  EXPECT_EQ(archive->focus, editor_focus());
  EXPECT_EQ(archive->raw_asr_text, "原始文本");
  EXPECT_EQ(archive->final_text, "整理后的文本");
  EXPECT_EQ(archive->asr_provider, "volc");
  EXPECT_EQ(archive->rewrite_provider, "qwen");
  // Taken from the prompt profile; the task has no version field set on its own here.
  EXPECT_EQ(archive->prompt_version, "v7");
  EXPECT_EQ(archive->route, task->route);
  EXPECT_EQ(archive->press_type, PressType::Long);
  EXPECT_EQ(archive->length_hint, LengthHint::Expand);
  EXPECT_EQ(archive->style, StyleId::Humor);
  // Empty because the task has not ended: the duration is filled in by completing or failing it.
  EXPECT_EQ(archive->duration_ms, std::nullopt);
  EXPECT_EQ(archive->perf.trace_id, task->trace_id);
  EXPECT_EQ(archive->perf.task_id, task->task_id);
  EXPECT_EQ(archive->perf.press_type, PressType::Long);
  EXPECT_EQ(archive->perf.record_start_at, "2026-01-31T09:15:02.123+08:00");
  EXPECT_EQ(archive->perf.inject_end_at, "2026-01-31T09:15:09.456+08:00");
  EXPECT_EQ(archive->perf.result, "long_organize_result_card");
  EXPECT_EQ(coordinator.current(), task);
  EXPECT_EQ(flag->load(), RecordingStateFlag::kRecording);
}

TEST_F(Fixture, FailTaskEndsInFailedWhateverTheStateWithTheCodeInTheResult) {
  coordinator.start_task(PressType::Short, editor_focus());
  // The task is still in Recording, so this also shows that failing needs no earlier move to
  // another state.
  clock.advance(250ms);
  auto archive = coordinator.fail_task("ERR_AUD_001");
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->perf.result, "failed:ERR_AUD_001");
  EXPECT_EQ(archive->perf.error_code, "ERR_AUD_001");
  EXPECT_EQ(archive->error_code, "ERR_AUD_001");
  EXPECT_EQ(archive->status, HistoryStatus::Failed);
  EXPECT_EQ(archive->duration_ms, 250U);
  // There is no final text to count, so the value is empty and not 0.
  EXPECT_EQ(archive->output_chars, std::nullopt);
  EXPECT_EQ(coordinator.current(), nullptr);
  EXPECT_EQ(flag->load(), RecordingStateFlag::kNoTask);
}

TEST_F(Fixture, DurationDropsTheFractionOfAMillisecondInsteadOfRounding) {
  coordinator.start_task(PressType::Short, editor_focus());
  // 1999.6 ms would round to 2000; cutting the fraction off gives 1999.
  clock.advance(1999ms + 600us);
  EXPECT_EQ(coordinator.complete_task()->duration_ms, 1999U);

  coordinator.start_task(PressType::Short, editor_focus());
  // Under one millisecond the duration is 0 and still present, unlike the empty one of a task that
  // has not ended.
  clock.advance(999us);
  EXPECT_EQ(coordinator.fail_task("ERR_ASR_009")->duration_ms, 0U);
}

TEST_F(Fixture, EndingWithoutATaskAnswersNothingAndStillClearsTheFlag) {
  // Set by hand, as there is no task that would have made the flag busy.
  flag->store(RecordingStateFlag::kBusy);
  EXPECT_EQ(coordinator.complete_task(), std::nullopt);
  // Set back to busy, so that the kNoTask below is the work of fail_task alone.
  flag->store(RecordingStateFlag::kBusy);
  EXPECT_EQ(coordinator.fail_task("ERR_ASR_009"), std::nullopt);
  EXPECT_EQ(flag->load(), RecordingStateFlag::kNoTask);
  EXPECT_EQ(coordinator.build_archive("success", HistoryStatus::Success), std::nullopt);
}

TEST_F(Fixture, DroppingATaskLeavesNoArchiveAndClearsTheFlag) {
  coordinator.start_task(PressType::Short, editor_focus());
  coordinator.drop_task();
  EXPECT_EQ(coordinator.current(), nullptr);
  EXPECT_EQ(flag->load(), RecordingStateFlag::kNoTask);
  // A new start is accepted, which shows that the drop has freed the place and not just reset the
  // flag.
  EXPECT_NE(coordinator.start_task(PressType::Short, editor_focus()), nullptr);
}

}  // namespace
}  // namespace talvoro::core
