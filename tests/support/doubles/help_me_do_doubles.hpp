#pragma once

// Stand-ins for the intent gate and the help-me-do task list, for runtime tests.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/help_me_do_task_manager/help_me_do_task_manager.hpp"
#include "core/local_intent_router/local_intent_router.hpp"

namespace talvoro::testing {

class FakeLocalIntentRouter final : public core::LocalIntentRouter {
 public:
  core::HelpMeDoIntentContract route(std::string_view trace_id, std::string_view task_id,
                                     std::string_view recognised_text, std::string_view instruction) const override;

  core::HelpMeDoIntentContract contract{};
  mutable std::vector<std::string> instructions;
};

// Tasks in a map, ids "hmd-task-1", "hmd-task-2", …; no eviction and no clock (times stay 0).
class FakeHelpMeDoTaskManager final : public core::HelpMeDoTaskManager {
 public:
  core::CreatedHelpMeDoTask create_running_with_diagnostics(
      std::string instruction, core::HelpMeDoTaskKind kind, std::string trace_id,
      core::HelpMeDoSourceKind source_kind, std::optional<core::FocusSnapshot> focus,
      std::optional<core::HelpMeDoTaskDiagnostics> diagnostics) override;
  std::optional<core::HelpMeDoTask> attach_agent_context(std::string_view task_id,
                                                          std::vector<core::HelpMeDoContextBlock> context_blocks,
                                                          std::optional<std::string> intent_hint) override;
  std::optional<core::HelpMeDoTask> get(std::string_view task_id) const override;
  core::TaskCounters counters() const override;
  bool is_agent_acknowledged(std::string_view task_id) const override;
  std::optional<core::HelpMeDoTask> mark_succeeded(std::string_view task_id, std::string text, std::string provider,
                                                   std::optional<std::string> model,
                                                   std::uint64_t duration_ms) override;
  std::optional<core::HelpMeDoTask> mark_succeeded_with_safe_result(std::string_view task_id, std::uint64_t chars,
                                                                    std::string provider,
                                                                    std::optional<std::string> model,
                                                                    std::uint64_t duration_ms) override;
  std::optional<core::HelpMeDoTask> mark_failed(std::string_view task_id, std::string code,
                                                std::string message) override;
  std::optional<core::HelpMeDoTask> mark_failed_with_fallback(std::string_view task_id, std::string code,
                                                              std::string message, std::string fallback_text) override;
  std::optional<core::HelpMeDoTask> mark_failed_with_safe_fallback(std::string_view task_id, std::string code,
                                                                   std::string message,
                                                                   std::uint64_t fallback_chars) override;
  std::optional<core::HelpMeDoTask> update_diagnostics_completion(std::string_view task_id, bool needs_card,
                                                                  core::ExecutionPath execution_path,
                                                                  std::optional<std::string> provider,
                                                                  std::optional<std::string> model) override;
  std::optional<core::HelpMeDoTask> mark_read(std::string_view task_id) override;

  std::map<std::string, core::HelpMeDoTask, std::less<>> tasks;
  std::set<std::string, std::less<>> acknowledged;

 private:
  // Applies `change` to a known task and answers its copy.
  template <typename Change>
  std::optional<core::HelpMeDoTask> update(std::string_view task_id, Change change);
};

}  // namespace talvoro::testing
