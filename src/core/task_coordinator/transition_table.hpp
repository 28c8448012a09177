#pragma once

#include "core/runtime_vocabulary/task_state.hpp"

namespace talvoro::core {

// Whether a task may move from one state to another. A move to the same state is allowed only for
// Canceled and Failed.
bool is_transition_allowed(TaskState from, TaskState to);

}  // namespace talvoro::core
