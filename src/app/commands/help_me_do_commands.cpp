// The task list as the pages see it: a snapshot, marking read, cancelling, removing, and what a retry
// starts from. Every manager call takes the manager's lock for itself only, so the runtime may change a
// task between two calls of one command; the manager's rules settle such races.

#include "app/commands/help_me_do_commands.hpp"

#include <set>
#include <string>

#include "app/commands/help_me_do_events.hpp"
#include "app/read_model/app_services.hpp"
#include "common/json.hpp"

namespace talvoro::app::commands {

using common::json::Json;

framework::PageReplyValue list_help_me_do_tasks(CommandCall& call) {
  const core::HelpMeDoTaskManager& tasks = *call.services().help_me_do_tasks;
  Json list = Json::array();
  for (const core::HelpMeDoTask& task : tasks.snapshot()) {
    list.push_back(to_json(core::SafeHelpMeDoTask::from(task)));
  }
  Json snapshot = Json::object();
  snapshot["tasks"] = std::move(list);
  snapshot["counters"] = to_json(tasks.counters());
  return snapshot;
}

framework::PageReplyValue mark_help_me_do_task_read(CommandCall& call) {
  core::HelpMeDoTaskManager& tasks = *call.services().help_me_do_tasks;
  const std::string& task_id = call.text("taskId");
  const auto task = tasks.mark_read(task_id);
  if (!task) {
    return std::unexpected(task_not_found(task_id));
  }
  announce_task_upsert(call.app(), tasks, *task);
  return Json(nullptr);
}

// The cancel only changes the list: a request still in flight for the task goes on, and its late
// result leaves the cancelled task as it is.
framework::PageReplyValue cancel_help_me_do_task(CommandCall& call) {
  core::HelpMeDoTaskManager& tasks = *call.services().help_me_do_tasks;
  auto task = tasks.cancel(call.text("taskId"));
  if (!task) {
    return std::unexpected(std::move(task.error()));
  }
  return to_json(announce_task_upsert(call.app(), tasks, *task));
}

framework::PageReplyValue clear_help_me_do_task(CommandCall& call) {
  core::HelpMeDoTaskManager& tasks = *call.services().help_me_do_tasks;
  const std::string& task_id = call.text("taskId");
  if (!tasks.clear(task_id)) {
    return Json(false);
  }
  announce_task_removed(call.app(), task_id, tasks.counters());
  return Json(true);
}

// The manager answers only how many it removed; which ones follows from the snapshots before and after.
framework::PageReplyValue clear_completed_help_me_do_tasks(CommandCall& call) {
  core::HelpMeDoTaskManager& tasks = *call.services().help_me_do_tasks;
  const auto before = tasks.snapshot();
  const std::size_t removed = tasks.clear_completed();
  if (removed == 0) {
    return Json(0);
  }
  std::set<std::string, std::less<>> remaining;
  for (const core::HelpMeDoTask& task : tasks.snapshot()) {
    remaining.insert(task.task_id);
  }
  const core::TaskCounters counters = tasks.counters();
  for (const core::HelpMeDoTask& task : before) {
    if (!remaining.contains(task.task_id)) {
      announce_task_removed(call.app(), task.task_id, counters);
    }
  }
  return Json(removed);
}

// Starting the new attempt is the page's business; the reply only names what to retry.
framework::PageReplyValue get_help_me_do_retry_info(CommandCall& call) {
  const std::string& task_id = call.text("taskId");
  const auto task = call.services().help_me_do_tasks->get(task_id);
  if (!task) {
    return std::unexpected(task_not_found(task_id));
  }
  if (task->status == core::HelpMeDoTaskStatus::Running) {
    return std::unexpected(std::string("cannot retry a running task"));
  }
  Json info = Json::object();
  info["original_task_id"] = task->task_id;
  info["kind"] = std::string(common::to_word(task->kind));
  return info;
}

}  // namespace talvoro::app::commands
