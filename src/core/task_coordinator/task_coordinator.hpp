#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.hpp"
#include "core/domain_models/focus_snapshot.hpp"
#include "core/domain_models/history_status.hpp"
#include "core/domain_models/press_type.hpp"
#include "core/runtime_vocabulary/recording_state_flag.hpp"
#include "core/runtime_vocabulary/runtime_command.hpp"
#include "core/runtime_vocabulary/side_effect.hpp"
#include "core/runtime_vocabulary/task_state.hpp"
#include "core/task_coordinator/task_archive.hpp"
#include "core/task_coordinator/task_context.hpp"

namespace talvoro::core {

// Owns the one task in flight and its state machine, turns the commands that concern the task into at
// most one side effect, and closes a task into its archive. A plain object of the runtime's single
// task: it never blocks, spawns or emits; its only effect outside is the recording-state flag.
class TaskCoordinator {
 public:
  // Starts empty and resets the flag to "no task".
  TaskCoordinator(std::shared_ptr<RecordingStateFlag> recording_state, const common::Clock& clock);

  // A new task in Recording with fresh task and trace ids; nullptr while another task is active.
  TaskContext* start_task(PressType press_type, FocusSnapshot focus);

  // A task rebuilt to insert a waiting text: "task-resume-" id, the waiting insert's trace id, state
  // Injecting. nullptr while another task is active.
  TaskContext* resume_task(std::string trace_id, FocusSnapshot focus, PressType press_type);

  // Moves the active task if the transition table allows it; logs either way.
  bool transition_state(TaskState new_state);

  std::optional<SideEffect> handle_command(RuntimeCommand command);

  // The archive of the active task as it stands; the task stays active.
  std::optional<TaskArchive> build_archive(std::string_view result, HistoryStatus status) const;

  // Ends the active task with result "success". Resets the flag also without a task.
  std::optional<TaskArchive> complete_task();

  // Ends the active task in Failed with result "failed:<code>". Resets the flag also without a task.
  std::optional<TaskArchive> fail_task(std::string_view code);

  // Forgets the active task without an archive (a recording cancelled without history).
  void drop_task();

  TaskContext* current() { return current_ ? &*current_ : nullptr; }
  const TaskContext* current() const { return current_ ? &*current_ : nullptr; }

 private:
  std::optional<SideEffect> on(user::UndoKeyPressed command);
  std::optional<SideEffect> on(user::CancelCurrentTask command);
  std::optional<SideEffect> on(worker::AsrFinal command);
  std::optional<SideEffect> on(worker::Organized command);
  std::optional<SideEffect> on(worker::ShortOrganized command);
  std::optional<SideEffect> on(worker::TranslationFailed command);
  std::optional<SideEffect> on(worker::Injected command);
  std::optional<SideEffect> on(worker::HelpMeDoCompleted command);
  std::optional<SideEffect> on(worker::HelpMeDoFailed command);
  std::optional<SideEffect> on(worker::Failed command);

  // Every other user and internal command concerns the runtime, not the task.
  template <typename Command>
    requires(is_alternative_of_v<Command, UserCommand> || is_alternative_of_v<Command, InternalCommand>)
  std::optional<SideEffect> on(Command) {
    return std::nullopt;
  }

  std::optional<SideEffect> run_pipeline_for(worker::AsrFinal command, std::size_t trimmed_chars);
  // A recognition result of a recording that is not the active task's (logged): it must not act.
  bool is_for_another_task(const std::optional<std::string>& trace_id, std::string_view what) const;
  TaskContext& open_task(std::string task_id, std::string trace_id, PressType press_type, FocusSnapshot focus,
                         TaskState state);
  void stop_clock();

  std::shared_ptr<RecordingStateFlag> recording_state_{};
  const common::Clock& clock_;
  std::optional<TaskContext> current_{};
};

}  // namespace talvoro::core
