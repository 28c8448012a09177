#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain_models/focus_snapshot.hpp"
#include "core/help_me_do_task_manager/help_me_do_task.hpp"

namespace talvoro::core {

struct CreatedHelpMeDoTask {
  HelpMeDoTask task{};
  std::vector<std::string> evicted_task_ids{};  // finished tasks dropped to keep at most 20

  bool operator==(const CreatedHelpMeDoTask&) const = default;
};

// The help-me-do tasks of the running application, in memory; shared by the runtime and the page
// commands. Every operation returns copies; a task is found by its exact id. The mark operations
// answer the updated task, or nothing for an unknown id.
class HelpMeDoTaskManager {
 public:
  virtual ~HelpMeDoTaskManager() = default;

  virtual CreatedHelpMeDoTask create_running_with_diagnostics(std::string instruction, HelpMeDoTaskKind kind,
                                                              std::string trace_id, HelpMeDoSourceKind source_kind,
                                                              std::optional<FocusSnapshot> focus,
                                                              std::optional<HelpMeDoTaskDiagnostics> diagnostics) = 0;

  // Stores what the agent page later reads (the first five blocks).
  virtual std::optional<HelpMeDoTask> attach_agent_context(std::string_view task_id, std::vector<HelpMeDoContextBlock> context_blocks,
                                    std::optional<std::string> intent_hint) = 0;

  virtual std::optional<HelpMeDoTask> get(std::string_view task_id) const = 0;
  virtual TaskCounters counters() const = 0;

  // The agent page has read the task's input.
  virtual bool is_agent_acknowledged(std::string_view task_id) const = 0;

  // Succeeded, unless it was already cancelled.
  virtual std::optional<HelpMeDoTask> mark_succeeded(std::string_view task_id, std::string text, std::string provider,
                                                     std::optional<std::string> model, std::uint64_t duration_ms) = 0;
  // The same, keeping only the character count of the answer.
  virtual std::optional<HelpMeDoTask> mark_succeeded_with_safe_result(std::string_view task_id, std::uint64_t chars,
                                                                      std::string provider,
                                                                      std::optional<std::string> model,
                                                                      std::uint64_t duration_ms) = 0;

  // Failed, result cleared.
  virtual std::optional<HelpMeDoTask> mark_failed(std::string_view task_id, std::string code, std::string message) = 0;
  // Failed with the fallback as result and provider "fallback".
  virtual std::optional<HelpMeDoTask> mark_failed_with_fallback(std::string_view task_id, std::string code,
                                                                std::string message, std::string fallback_text) = 0;
  // The same, keeping only the fallback's character count.
  virtual std::optional<HelpMeDoTask> mark_failed_with_safe_fallback(std::string_view task_id, std::string code,
                                                                     std::string message,
                                                                     std::uint64_t fallback_chars) = 0;

  virtual std::optional<HelpMeDoTask> update_diagnostics_completion(std::string_view task_id, bool needs_card,
                                                                    ExecutionPath execution_path,
                                                                    std::optional<std::string> provider,
                                                                    std::optional<std::string> model) = 0;

  // Unread cleared.
  virtual std::optional<HelpMeDoTask> mark_read(std::string_view task_id) = 0;
};

}  // namespace talvoro::core
