#include "support/doubles/help_me_do_doubles.hpp"

#include <algorithm>
#include <utility>

namespace talvoro::testing {

core::HelpMeDoIntentContract FakeLocalIntentRouter::route(std::string_view instruction) const {
  instructions.emplace_back(instruction);
  return contract;
}

template <typename Change>
std::optional<core::HelpMeDoTask> FakeHelpMeDoTaskManager::update(std::string_view task_id, Change change) {
  const auto found = tasks.find(task_id);
  if (found == tasks.end()) {
    return std::nullopt;
  }
  change(found->second);
  return found->second;
}

core::CreatedHelpMeDoTask FakeHelpMeDoTaskManager::create_running_with_diagnostics(core::NewHelpMeDoTask request) {
  core::HelpMeDoTask task;
  task.task_id = "hmd-task-" + std::to_string(tasks.size() + 1);
  task.trace_id = std::move(request.trace_id);
  task.title = request.instruction;
  task.instruction = std::move(request.instruction);
  task.kind = request.kind;
  task.status = core::HelpMeDoTaskStatus::Running;
  task.source_kind = request.source_kind;
  task.focus = std::move(request.focus);
  task.progress_label = "思考中";
  task.diagnostics = std::move(request.diagnostics);
  tasks[task.task_id] = task;
  return core::CreatedHelpMeDoTask{std::move(task), {}};
}

std::optional<core::HelpMeDoTask> FakeHelpMeDoTaskManager::attach_agent_context(
    std::string_view task_id, std::vector<core::HelpMeDoContextBlock> context_blocks,
    std::optional<std::string> intent_hint) {
  return update(task_id, [&](core::HelpMeDoTask& task) {
    task.context_blocks = std::move(context_blocks);
    task.intent_hint = std::move(intent_hint);
  });
}

std::optional<core::HelpMeDoTask> FakeHelpMeDoTaskManager::update_diagnostics_completion(
    std::string_view task_id, core::HelpMeDoCompletion completion) {
  return update(task_id, [&](core::HelpMeDoTask& task) {
    if (task.diagnostics) {
      task.diagnostics->needs_card = completion.needs_card;
      task.diagnostics->execution_path = std::string(common::to_word(completion.execution_path));
      task.diagnostics->completion_provider = std::move(completion.provider);
      task.diagnostics->completion_model = std::move(completion.model);
    }
  });
}

std::optional<core::HelpMeDoTask> FakeHelpMeDoTaskManager::mark_succeeded(std::string_view task_id,
                                                                          core::HelpMeDoAnswer answer) {
  return update(task_id, [&](core::HelpMeDoTask& task) {
    task.status = core::HelpMeDoTaskStatus::Succeeded;
    task.result = std::move(answer.text);
    task.result_chars.reset();
    task.provider = std::move(answer.provider);
    task.model = std::move(answer.model);
    task.duration_ms = answer.duration_ms;
    task.error_code.reset();
    task.error_message.reset();
    task.progress_label.reset();
    task.unread = true;
  });
}

std::optional<core::HelpMeDoTask> FakeHelpMeDoTaskManager::mark_succeeded_with_safe_result(
    std::string_view task_id, core::HelpMeDoSafeAnswer answer) {
  return update(task_id, [&](core::HelpMeDoTask& task) {
    task.status = core::HelpMeDoTaskStatus::Succeeded;
    task.result.reset();
    task.result_chars = answer.result_chars;
    task.provider = std::move(answer.provider);
    task.model = std::move(answer.model);
    task.duration_ms = answer.duration_ms;
    task.error_code.reset();
    task.error_message.reset();
    task.progress_label.reset();
    task.unread = true;
  });
}

std::optional<core::HelpMeDoTask> FakeHelpMeDoTaskManager::mark_failed(std::string_view task_id,
                                                                       core::HelpMeDoFailure failure) {
  return update(task_id, [&](core::HelpMeDoTask& task) {
    task.status = core::HelpMeDoTaskStatus::Failed;
    task.result.reset();
    task.result_chars.reset();
    task.error_code = std::move(failure.error_code);
    task.error_message = std::move(failure.message);
    task.progress_label.reset();
    task.unread = true;
  });
}

std::optional<core::HelpMeDoTask> FakeHelpMeDoTaskManager::mark_failed_with_fallback(std::string_view task_id,
                                                                                     core::HelpMeDoFallback fallback) {
  auto failed = mark_failed(task_id, std::move(fallback.failure));
  return failed ? update(task_id,
                         [&](core::HelpMeDoTask& task) {
                           task.result = std::move(fallback.text);
                           task.provider = "fallback";
                         })
                : std::nullopt;
}

std::optional<core::HelpMeDoTask> FakeHelpMeDoTaskManager::mark_failed_with_safe_fallback(
    std::string_view task_id, core::HelpMeDoSafeFallback fallback) {
  auto failed = mark_failed(task_id, std::move(fallback.failure));
  return failed ? update(task_id,
                         [&](core::HelpMeDoTask& task) {
                           task.result_chars = fallback.chars;
                           task.provider = "fallback";
                         })
                : std::nullopt;
}

std::expected<core::HelpMeDoTask, std::string> FakeHelpMeDoTaskManager::cancel(std::string_view task_id) {
  const auto found = tasks.find(task_id);
  if (found == tasks.end()) {
    return std::unexpected("task not found: " + std::string(task_id));
  }
  found->second.status = core::HelpMeDoTaskStatus::Cancelled;
  found->second.progress_label.reset();
  found->second.unread = false;
  acknowledged.erase(found->first);
  return found->second;
}

std::optional<core::HelpMeDoTask> FakeHelpMeDoTaskManager::get(std::string_view task_id) const {
  const auto found = tasks.find(task_id);
  if (found == tasks.end()) {
    return std::nullopt;
  }
  return found->second;
}

std::optional<core::HelpMeDoTask> FakeHelpMeDoTaskManager::mark_read(std::string_view task_id) {
  return update(task_id, [](core::HelpMeDoTask& task) { task.unread = false; });
}

bool FakeHelpMeDoTaskManager::clear(std::string_view task_id) {
  const auto found = tasks.find(task_id);
  if (found == tasks.end()) {
    return false;
  }
  tasks.erase(found);
  return true;
}

std::size_t FakeHelpMeDoTaskManager::clear_completed() {
  return std::erase_if(tasks, [](const auto& entry) {
    return entry.second.status != core::HelpMeDoTaskStatus::Running && !entry.second.pinned;
  });
}

std::vector<core::HelpMeDoTask> FakeHelpMeDoTaskManager::snapshot() const {
  std::vector<core::HelpMeDoTask> copies;
  for (const auto& [id, task] : tasks) {
    copies.push_back(task);
  }
  return copies;
}

core::TaskCounters FakeHelpMeDoTaskManager::counters() const {
  core::TaskCounters counters;
  counters.total = tasks.size();
  for (const auto& [id, task] : tasks) {
    counters.running += task.status == core::HelpMeDoTaskStatus::Running ? 1 : 0;
    counters.unread += task.unread ? 1 : 0;
  }
  return counters;
}

void FakeHelpMeDoTaskManager::mark_agent_acknowledged(std::string_view task_id) {
  acknowledged.emplace(task_id);
}

bool FakeHelpMeDoTaskManager::is_agent_acknowledged(std::string_view task_id) const {
  return acknowledged.contains(task_id);
}

void FakeHelpMeDoTaskManager::clear_agent_acknowledged(std::string_view task_id) {
  if (const auto found = acknowledged.find(task_id); found != acknowledged.end()) {
    acknowledged.erase(found);
  }
}

}  // namespace talvoro::testing
