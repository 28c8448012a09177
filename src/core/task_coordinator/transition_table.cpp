/*
 * Holds the task state machine as a pure function of two states, which the coordinator asks before
 * a transition.
 */
#include "core/task_coordinator/transition_table.hpp"

namespace talvoro::core {

bool is_transition_allowed(TaskState from, TaskState to) {
  // Every state may end in Canceled or Failed.
  if (to == TaskState::Canceled || to == TaskState::Failed) {
    return true;
  }
  switch (from) {
    case TaskState::Idle:
      return to == TaskState::Recording;
    case TaskState::Recording:
      return to == TaskState::Transcribing;
    case TaskState::Transcribing:
      // Organizing is for texts that are reworked first; a short dictation skips it and goes
      // directly to Injecting.
      return to == TaskState::Organizing || to == TaskState::Injecting;
    case TaskState::Organizing:
      return to == TaskState::Injecting;
    case TaskState::Injecting:
      return to == TaskState::WaitingInsert || to == TaskState::Inserted;
    case TaskState::WaitingInsert:
      return to == TaskState::Injecting;
    case TaskState::Inserted:
      return to == TaskState::Idle || to == TaskState::UndoWindowClosed;
    // Final states: apart from the moves to Canceled or Failed accepted above, nothing leads out.
    case TaskState::UndoWindowClosed:
    case TaskState::Canceled:
    case TaskState::Failed:
      return false;
  }
  return false;
}

}  // namespace talvoro::core
