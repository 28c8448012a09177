#pragma once

// The two events that tell every window how the help-me-do task list changed. Emitting can fail while
// windows are being torn down; the change has happened all the same, so such a failure is ignored.

#include <string>
#include <string_view>

#include "core/help_me_do_task_manager/help_me_do_task.hpp"
#include "core/help_me_do_task_manager/help_me_do_task_manager.hpp"
#include "framework/app_handle.hpp"

namespace talvoro::app::commands {

// The refusal of every task command given an id that no task has: "task not found: {}".
std::string task_not_found(std::string_view task_id);

// "help_me_do_task_upsert" with the task's page projection and the counters as they stand; answers the
// projection, which is also what the changing commands reply.
core::SafeHelpMeDoTask announce_task_upsert(const framework::AppHandle& app, const core::HelpMeDoTaskManager& tasks,
                                            const core::HelpMeDoTask& task);

// "help_me_do_task_removed" for one removed task.
void announce_task_removed(const framework::AppHandle& app, std::string_view task_id,
                           const core::TaskCounters& counters);

}  // namespace talvoro::app::commands
