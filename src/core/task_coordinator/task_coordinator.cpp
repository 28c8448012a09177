/*
 * Takes the single active task from recording to its archive and answers commands with a side
 * effect for the caller to carry out. A recognition result picks a pipeline by press type and text
 * length, an organized text leads to insertion or a result card, and an insertion opens the undo
 * window. Recognition and organizing results are matched against the active task first, because
 * they can arrive after it has ended or moved on. The shared recording flag is updated along with
 * the task and returns to "no task" when the task is dropped.
 */
#include "core/task_coordinator/task_coordinator.hpp"

#include <chrono>
#include <utility>
#include <variant>

#include "common/log.hpp"
#include "common/utf8.hpp"
#include "core/runtime_vocabulary/task_ids.hpp"
#include "core/task_coordinator/transition_table.hpp"

namespace talvoro::core {
namespace {

// Texts of this many characters or more (after trimming) are organized as long dictations.
constexpr std::size_t kLongTextMinChars = 80;

// Ends a task whose recognition trims to nothing; the message travels in the FailTask effect and
// is not part of the archive.
constexpr std::string_view kEmptyAsrCode = "ERR_ASR_004";
constexpr std::string_view kEmptyAsrMessage = "ASR 返回空文本";
// Passed to fail_task on a user's cancel; of the archive built with it, just the trace id is used,
// for the log.
constexpr std::string_view kCanceledCode = "CANCELED";

std::string_view state_name(TaskState state) { return common::variant_name(state); }

}  // namespace

// The flag is written at once, so the pointer must not be null. The clock is held by reference and
// must outlive the coordinator.
TaskCoordinator::TaskCoordinator(std::shared_ptr<RecordingStateFlag> recording_state, const common::Clock& clock)
    : recording_state_(std::move(recording_state)), clock_(clock) {
  recording_state_->store(RecordingStateFlag::kNoTask);
}

// Replaces whatever `current_` holds without archiving it, so both callers check for an active
// task first. The returned reference points into `current_` and dies with the task in drop_task.
TaskContext& TaskCoordinator::open_task(std::string task_id, std::string trace_id, PressType press_type,
                                        FocusSnapshot focus, TaskState state) {
  TaskContext& task = current_.emplace();
  task.task_id = std::move(task_id);
  task.trace_id = std::move(trace_id);
  task.press_type = press_type;
  task.state = state;
  task.focus = std::move(focus);
  task.started_at = clock_.steady_now();
  return task;
}

TaskContext* TaskCoordinator::start_task(PressType press_type, FocusSnapshot focus) {
  if (current_) {
    common::log::write("[coordinator] 拒绝创建任务：已有活跃任务");
    return nullptr;
  }
  TaskContext& task = open_task(new_task_id(), new_trace_id(), press_type, std::move(focus), TaskState::Recording);
  // open_task leaves the flag alone, so each caller sets the value that fits its starting state.
  recording_state_->store(RecordingStateFlag::kRecording);
  return &task;
}

TaskContext* TaskCoordinator::resume_task(std::string trace_id, FocusSnapshot focus, PressType press_type) {
  if (current_) {
    common::log::write("[coordinator] 拒绝恢复任务：已有活跃任务");
    return nullptr;
  }
  TaskContext& task =
      open_task(new_resume_task_id(), std::move(trace_id), press_type, std::move(focus), TaskState::Injecting);
  // A resumed task starts in Injecting and does not record, hence busy, the same rule
  // transition_state follows.
  recording_state_->store(RecordingStateFlag::kBusy);
  common::log::write("[coordinator] 恢复任务: trace_id={}", task.trace_id);
  return &task;
}

bool TaskCoordinator::transition_state(TaskState new_state) {
  if (!current_) {
    common::log::write("[coordinator] 状态转移失败：没有活跃任务");
    return false;
  }
  const TaskState old_state = current_->state;
  if (!is_transition_allowed(old_state, new_state)) {
    common::log::write("[coordinator] 非法状态转移: {} → {}", state_name(old_state), state_name(new_state));
    return false;
  }
  current_->state = new_state;
  // Any state but Recording counts as busy, Canceled and Failed included. "No task" is not set
  // here, because the task still exists after a transition; drop_task does that.
  recording_state_->store(new_state == TaskState::Recording ? RecordingStateFlag::kRecording
                                                            : RecordingStateFlag::kBusy);
  common::log::write("[coordinator] 状态转移: {} → {}", state_name(old_state), state_name(new_state));
  return true;
}

// into_groups yields a variant of variants: the outer visit finds the group, the inner one the
// command, and overload resolution picks its `on`. User and internal commands without an overload
// of their own fall to the template in the header, which returns no side effect.
std::optional<SideEffect> TaskCoordinator::handle_command(RuntimeCommand command) {
  return std::visit(
      [this](auto&& group) {
        return std::visit([this](auto&& variant) { return on(std::move(variant)); }, std::move(group));
      },
      std::move(command).into_groups());
}

// Issued with or without an active task and without touching its state.
std::optional<SideEffect> TaskCoordinator::on(user::UndoKeyPressed) { return side_effect::RunUndo{}; }

std::optional<SideEffect> TaskCoordinator::on(user::CancelCurrentTask) {
  // A repeated cancel ends here: the first one has already dropped the task, so no second
  // CompleteTask goes out.
  if (!current_) {
    return std::nullopt;
  }
  // A cancelled task leaves no history: its archive is dropped here. Completing afterwards finds no task
  // and only cleans up the recording, ducking and timers.
  if (auto archive = fail_task(kCanceledCode)) {
    common::log::write("[coordinator] 任务取消: trace_id={}", archive->trace_id);
  }
  return side_effect::CompleteTask{};
}

bool TaskCoordinator::is_for_another_task(const std::optional<std::string>& trace_id, std::string_view what) const {
  // A result without a trace counts as possibly ours and is left to the callers' state checks. One
  // with a trace but no active task belongs to another task and is dropped.
  if (!trace_id || (current_ && current_->trace_id == *trace_id)) {
    return false;
  }
  common::log::write("[coordinator] stale {} dropped (trace {} is not the active task's)", what, *trace_id);
  return true;
}

std::optional<SideEffect> TaskCoordinator::on(worker::AsrFinal command) {
  if (is_for_another_task(command.trace_id, worker::AsrFinal::kName)) {
    return std::nullopt;
  }
  const std::string_view trimmed = common::utf8::trim(command.result.text);
  // Reached without a task just for results that carry no trace, since is_for_another_task has
  // already dropped the traced ones.
  if (!current_) {
    if (trimmed.empty()) {
      fail_task(kEmptyAsrCode);  // only resets the flag
    } else {
      transition_state(TaskState::Injecting);  // refused and logged: there is no task
    }
    return std::nullopt;
  }
  // The result carries no trace id. Only a task that is waiting for its recognition takes it, so that a
  // late result neither overwrites nor fails a task that has moved on (or a new task that is recording).
  if (current_->state != TaskState::Transcribing) {
    common::log::write("[coordinator] stale AsrFinal dropped (task state {})", state_name(current_->state));
    return std::nullopt;
  }

  // Stored before the empty check so that a failed task's archive also has the raw text and
  // provider. The text is copied because run_pipeline_for moves it out of the command later.
  current_->raw_asr_text = command.result.text;
  current_->asr_provider = command.result.provider;
  if (command.result.finish_to_final_ms) {
    common::log::write("[coordinator] ASR finish_to_final={}ms", *command.result.finish_to_final_ms);
  }
  if (command.result.duration_ms) {
    common::log::write("[coordinator] ASR duration={}ms", *command.result.duration_ms);
  }
  if (command.result.x_tt_logid) {
    common::log::write("[coordinator] ASR x_tt_logid={}", *command.result.x_tt_logid);
  }

  if (trimmed.empty()) {
    auto archive = fail_task(kEmptyAsrCode);
    return side_effect::FailTask{std::move(archive), std::string(kEmptyAsrCode), std::string(kEmptyAsrMessage)};
  }
  // Counted before the call: `trimmed` views the text that the call moves away.
  const std::size_t trimmed_chars = common::utf8::char_count(trimmed);
  return run_pipeline_for(std::move(command), trimmed_chars);
}

// Needs an active task; the caller has made sure it is in Transcribing, from which both Organizing
// and Injecting are allowed. The state changes before the side effect is returned, so a refused
// move starts no pipeline.
std::optional<SideEffect> TaskCoordinator::run_pipeline_for(worker::AsrFinal command, std::size_t trimmed_chars) {
  // The pipelines get the text as received; only the length decision counts the trimmed text.
  std::string text = std::move(command.result.text);
  // HelpMeDo and Translation keep their press type whatever the length. Short and Long are decided
  // anew below.
  switch (current_->press_type) {
    case PressType::HelpMeDo:
      if (!transition_state(TaskState::Organizing)) {
        return std::nullopt;
      }
      return side_effect::RunHelpMeDoPipeline{std::move(text)};
    case PressType::Translation:
      if (!transition_state(TaskState::Organizing)) {
        return std::nullopt;
      }
      return side_effect::RunTranslationPipeline{std::move(text), std::move(command.translation_source_language),
                                                 std::move(command.translation_destination)};
    case PressType::Short:
    case PressType::Long:
      break;
  }
  // The text outweighs the key press: a Long press with 79 characters becomes Short and goes
  // straight to Injecting, while a Short press with 80 becomes Long and goes to Organizing. The
  // archive records the press type set here.
  if (trimmed_chars >= kLongTextMinChars) {
    current_->press_type = PressType::Long;
    if (!transition_state(TaskState::Organizing)) {
      return std::nullopt;
    }
    return side_effect::RunLongPressPipeline{std::move(text)};
  }
  current_->press_type = PressType::Short;
  if (!transition_state(TaskState::Injecting)) {
    return std::nullopt;
  }
  return side_effect::RunShortPressPipeline{std::move(text)};
}

std::optional<SideEffect> TaskCoordinator::on(worker::Organized command) {
  // The trace id is mandatory here, unlike in AsrFinal, so a result that arrives after its task
  // was dropped or replaced cannot match.
  if (!current_ || current_->trace_id != command.trace_id) {
    common::log::write("[coordinator] stale Organized dropped (no matching active task)");
    return std::nullopt;
  }
  common::log::write("[coordinator] worker organized: output_kind={}, has_card={}",
                     command.output_kind.value_or("none"), command.result_card.has_value());

  // Text and provider are copied because the side effects below take the originals by move.
  current_->final_text = command.text;
  current_->rewrite_provider = command.provider;
  current_->organize_end_at = common::now_iso(clock_);
  // An existing profile keeps its name, domain, scene and style, and takes just the version
  // reported by the worker. Without one, a "fallback" profile is made from the route, or from a
  // default route if none was decided.
  if (current_->prompt_profile) {
    current_->prompt_profile->prompt_version = std::move(command.prompt_version);
  } else {
    const RouteDecision route = current_->route.value_or(RouteDecision{});
    current_->prompt_profile =
        PromptProfile{std::move(command.prompt_version), "fallback", route.domain, route.scene, std::nullopt};
  }

  // While the task is already Injecting, a repeated result is refused here and causes no second
  // insertion.
  if (!transition_state(TaskState::Injecting)) {
    return std::nullopt;
  }
  // An absent output kind compares unequal to "card" and therefore leads to plain insertion.
  if (command.output_kind == "card") {
    if (command.result_card) {
      return side_effect::ShowLongOrganizeResultCard{std::move(command.text), std::move(*command.result_card),
                                                     std::move(command.provider)};
    }
    common::log::write("[coordinator] output_kind=card but result_card missing → fallback to RunInject");
  }
  return side_effect::RunInject{std::move(command.text)};
}

std::optional<SideEffect> TaskCoordinator::on(worker::Injected command) {
  if (current_) {
    // Overwrites the organized text, so the archive and its character count describe what was
    // inserted.
    current_->final_text = std::move(command.text);
  }
  if (!transition_state(TaskState::Inserted)) {
    common::log::write("[coordinator] Injecting → Inserted 转移失败");
  }
  common::log::write("[coordinator] 注入完成: {} 字符", command.chars);
  return side_effect::StartUndoWindow{};
}

std::optional<SideEffect> TaskCoordinator::on(worker::Failed command) {
  // Like `AsrFinal`, a recognition failure applies only to a task that is waiting for its recognition.
  // Without any task the executor still reports an untraced error.
  if (is_for_another_task(command.trace_id, worker::Failed::kName)) {
    return std::nullopt;
  }
  if (current_ && current_->state != TaskState::Transcribing) {
    common::log::write("[coordinator] stale Failed dropped (task state {})", state_name(current_->state));
    return std::nullopt;
  }
  // fail_task reads the code through a view and copies it, so it must run before the code is moved
  // into the side effect.
  auto archive = fail_task(command.code);
  return side_effect::FailTask{std::move(archive), std::move(command.code), std::move(command.message)};
}

// The command loop takes these four before the coordinator; reaching here is a routing fault.
std::optional<SideEffect> TaskCoordinator::on(worker::ShortOrganized) {
  common::log::write("[coordinator] ⚠ ShortOrganized 不应到达 coordinator，应在 run_loop 中拦截");
  return std::nullopt;
}

std::optional<SideEffect> TaskCoordinator::on(worker::TranslationFailed) {
  common::log::write("[coordinator] ⚠ TranslationFailed 不应到达 coordinator，应在 run_loop 中拦截");
  return std::nullopt;
}

std::optional<SideEffect> TaskCoordinator::on(worker::HelpMeDoCompleted) {
  common::log::write("[coordinator] ⚠ HelpMeDoCompleted 不应到达 coordinator，应在 run_loop 中拦截");
  return std::nullopt;
}

std::optional<SideEffect> TaskCoordinator::on(worker::HelpMeDoFailed) {
  common::log::write("[coordinator] ⚠ HelpMeDoFailed 不应到达 coordinator，应在 run_loop 中拦截");
  return std::nullopt;
}

// Copies everything out of the task, so the archive stays valid after drop_task. `result` goes
// into the timing trace and `status` into the archive; they are not checked against each other.
std::optional<TaskArchive> TaskCoordinator::build_archive(std::string_view result, HistoryStatus status) const {
  if (!current_) {
    return std::nullopt;
  }
  const TaskContext& task = *current_;
  TaskArchive archive;
  // Without a final text the count stays absent rather than becoming 0, which keeps "no text"
  // apart from an empty one.
  if (task.final_text) {
    archive.output_chars = common::utf8::char_count(*task.final_text);
  }
  // Set by stop_clock, which complete_task and fail_task call beforehand; a direct caller gets
  // whatever the task holds at that moment.
  archive.duration_ms = task.duration_ms;
  archive.trace_id = task.trace_id;
  archive.task_id = task.task_id;
  archive.focus = task.focus;
  archive.perf = PerfTrace{
      .trace_id = task.trace_id,
      .task_id = task.task_id,
      .press_type = task.press_type,
      .record_start_at = task.record_start_at,
      .record_end_at = task.record_end_at,
      .asr_start_at = task.asr_start_at,
      .asr_end_at = task.asr_end_at,
      .organize_start_at = task.organize_start_at,
      .organize_end_at = task.organize_end_at,
      .inject_start_at = task.inject_start_at,
      .inject_end_at = task.inject_end_at,
      .result = std::string(result),
      .error_code = task.error_code,
  };
  archive.raw_asr_text = task.raw_asr_text;
  archive.final_text = task.final_text;
  archive.error_code = task.error_code;
  archive.asr_provider = task.asr_provider;
  archive.rewrite_provider = task.rewrite_provider;
  if (task.prompt_profile) {
    archive.prompt_version = task.prompt_profile->prompt_version;
  }
  archive.route = task.route;
  archive.status = status;
  archive.press_type = task.press_type;
  archive.length_hint = task.length_hint;
  archive.style = task.style;
  return archive;
}

// Does not look at the task's state. The archive has to be built before drop_task clears the task,
// and a second call returns none.
std::optional<TaskArchive> TaskCoordinator::complete_task() {
  std::optional<TaskArchive> archive;
  if (current_) {
    stop_clock();
    archive = build_archive(archive_result::kSuccess, HistoryStatus::Success);
  }
  drop_task();
  return archive;
}

std::optional<TaskArchive> TaskCoordinator::fail_task(std::string_view code) {
  std::optional<TaskArchive> archive;
  if (current_) {
    // Code and duration must be on the task before build_archive copies them. With ERR_ASR_004 the
    // archive gets that error code and the trace result "failed:ERR_ASR_004".
    current_->error_code = std::string(code);
    stop_clock();
    current_->state = TaskState::Failed;  // whatever the table says
    archive = build_archive(std::string(archive_result::kFailedPrefix) + std::string(code), HistoryStatus::Failed);
  }
  drop_task();
  return archive;
}

// Pointers obtained from start_task, resume_task or current() dangle after this call.
void TaskCoordinator::drop_task() {
  current_.reset();
  recording_state_->store(RecordingStateFlag::kNoTask);
}

// Dereferences `current_` unchecked, so callers test for a task first. The steady clock keeps the
// duration free of wall-clock adjustments.
void TaskCoordinator::stop_clock() {
  // Whole milliseconds, truncated.
  const auto elapsed = clock_.steady_now() - current_->started_at;
  current_->duration_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace talvoro::core
