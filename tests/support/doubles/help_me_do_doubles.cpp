#include "support/doubles/help_me_do_doubles.hpp"

#include <algorithm>
#include <utility>

namespace talvoro::testing {

core::HelpMeDoIntentContract FakeLocalIntentRouter::route(std::string_view, std::string_view, std::string_view,
                                                          std::string_view instruction) const {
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

core::CreatedHelpMeDoTask FakeHelpMeDoTaskManager::create_running_with_diagnostics(
    std::string instruction, core::HelpMeDoTaskKind kind, std::string trace_id, core::HelpMeDoSourceKind source_kind,
    std::optional<core::FocusSnapshot> focus, std::optional<core::HelpMeDoTaskDiagnostics> diagnostics) {
  core::HelpMeDoTask task;
  task.task_id = "hmd-task-" + std::to_string(tasks.size() + 1);
  task.trace_id = std::move(trace_id);
  task.title = instruction;
  task.instruction = std::move(instruction);
  task.kind = kind;
  task.status = core::HelpMeDoTaskStatus::Running;
  task.source_kind = source_kind;
  task.focus = std::move(focus);
  task.progress_label = "思考中";
  task.diagnostics = std::move(diagnostics);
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

std::optional<core::HelpMeDoTask> FakeHelpMeDoTaskManager::get(std::string_view task_id) const {
  const auto found = tasks.find(task_id);
  if (found == tasks.end()) {
    return std::nullopt;
  }
  return found->second;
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

bool FakeHelpMeDoTaskManager::is_agent_acknowledged(std::string_view task_id) const {
  return acknowledged.contains(task_id);
}

std::optional<core::HelpMeDoTask> FakeHelpMeDoTaskManager::mark_succeeded(std::string_view task_id, std::string text,
                                                                          std::string provider,
                                                                          std::optional<std::string> model,
                                                                          std::uint64_t duration_ms) {
  return update(task_id, [&](core::HelpMeDoTask& task) {
    task.status = core::HelpMeDoTaskStatus::Succeeded;
    task.result = std::move(text);
    task.provider = std::move(provider);
    task.model = std::move(model);
    task.duration_ms = duration_ms;
    task.progress_label.reset();
    task.unread = true;
  });
}

std::optional<core::HelpMeDoTask> FakeHelpMeDoTaskManager::mark_succeeded_with_safe_result(
    std::string_view task_id, std::uint64_t chars, std::string provider, std::optional<std::string> model,
    std::uint64_t duration_ms) {
  return update(task_id, [&](core::HelpMeDoTask& task) {
    task.status = core::HelpMeDoTaskStatus::Succeeded;
    task.result.reset();
    task.result_chars = chars;
    task.provider = std::move(provider);
    task.model = std::move(model);
    task.duration_ms = duration_ms;
    task.progress_label.reset();
    task.unread = true;
  });
}

std::optional<core::HelpMeDoTask> FakeHelpMeDoTaskManager::mark_failed(std::string_view task_id, std::string code,
                                                                       std::string message) {
  return update(task_id, [&](core::HelpMeDoTask& task) {
    task.status = core::HelpMeDoTaskStatus::Failed;
    task.result.reset();
    task.result_chars.reset();
    task.error_code = std::move(code);
    task.error_message = std::move(message);
    task.progress_label.reset();
  });
}

std::optional<core::HelpMeDoTask> FakeHelpMeDoTaskManager::mark_failed_with_fallback(std::string_view task_id,
                                                                                     std::string code,
                                                                                     std::string message,
                                                                                     std::string fallback_text) {
  auto failed = mark_failed(task_id, std::move(code), std::move(message));
  return failed ? update(task_id, [&](core::HelpMeDoTask& task) {
    task.result = std::move(fallback_text);
    task.provider = "fallback";
  })
                : std::nullopt;
}

std::optional<core::HelpMeDoTask> FakeHelpMeDoTaskManager::mark_failed_with_safe_fallback(
    std::string_view task_id, std::string code, std::string message, std::uint64_t fallback_chars) {
  auto failed = mark_failed(task_id, std::move(code), std::move(message));
  return failed ? update(task_id, [&](core::HelpMeDoTask& task) {
    task.result_chars = fallback_chars;
    task.provider = "fallback";
  })
                : std::nullopt;
}

std::optional<core::HelpMeDoTask> FakeHelpMeDoTaskManager::update_diagnostics_completion(
    std::string_view task_id, bool needs_card, core::ExecutionPath execution_path, std::optional<std::string> provider,
    std::optional<std::string> model) {
  return update(task_id, [&](core::HelpMeDoTask& task) {
    if (task.diagnostics) {
      task.diagnostics->needs_card = needs_card;
      task.diagnostics->execution_path = std::string(common::to_word(execution_path));
      task.diagnostics->completion_provider = std::move(provider);
      task.diagnostics->completion_model = std::move(model);
    }
  });
}

std::optional<core::HelpMeDoTask> FakeHelpMeDoTaskManager::mark_read(std::string_view task_id) {
  return update(task_id, [](core::HelpMeDoTask& task) { task.unread = false; });
}

}  // namespace talvoro::testing
