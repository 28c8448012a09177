/*
 * Builds the payloads for changes the task manager has already made, so callers announce only
 * after their change succeeded.
 */
#include "app/commands/help_me_do_events.hpp"

#include <string>

#include <fmt/format.h>

#include "app/read_model/event_payloads.hpp"

namespace talvoro::app::commands {

std::string task_not_found(std::string_view task_id) { return fmt::format("task not found: {}", task_id); }

core::SafeHelpMeDoTask announce_task_upsert(const framework::AppHandle& app, const core::HelpMeDoTaskManager& tasks,
                                            const core::HelpMeDoTask& task) {
  // One projection serves both the event and the caller's reply, so they show the same task state.
  core::SafeHelpMeDoTask projection = core::SafeHelpMeDoTask::from(task);
  (void)app.emit("help_me_do_task_upsert", to_json(HelpMeDoTaskUpsertPayload{projection, tasks.counters()}));
  return projection;
}

// The counters come from the caller, so clearing several tasks at once sends the same final
// counters with each removal.
void announce_task_removed(const framework::AppHandle& app, std::string_view task_id,
                           const core::TaskCounters& counters) {
  (void)app.emit("help_me_do_task_removed", to_json(HelpMeDoTaskRemovedPayload{std::string(task_id), counters}));
}

}  // namespace talvoro::app::commands
