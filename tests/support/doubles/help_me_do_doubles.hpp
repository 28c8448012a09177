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
  core::HelpMeDoIntentContract route(std::string_view instruction) const override;

  core::HelpMeDoIntentContract contract{};
  mutable std::vector<std::string> instructions;
};

// Tasks in a map, ids "hmd-task-1", "hmd-task-2", …; no eviction and no clock (times stay 0).
class FakeHelpMeDoTaskManager final : public core::HelpMeDoTaskManager {
 public:
  core::CreatedHelpMeDoTask create_running_with_diagnostics(core::NewHelpMeDoTask request) override;
  std::optional<core::HelpMeDoTask> attach_agent_context(std::string_view task_id,
                                                          std::vector<core::HelpMeDoContextBlock> context_blocks,
                                                          std::optional<std::string> intent_hint) override;
  std::optional<core::HelpMeDoTask> update_diagnostics_completion(std::string_view task_id,
                                                                  core::HelpMeDoCompletion completion) override;
  std::optional<core::HelpMeDoTask> mark_succeeded(std::string_view task_id, core::HelpMeDoAnswer answer) override;
  std::optional<core::HelpMeDoTask> mark_succeeded_with_safe_result(std::string_view task_id,
                                                                    core::HelpMeDoSafeAnswer answer) override;
  std::optional<core::HelpMeDoTask> mark_failed(std::string_view task_id, core::HelpMeDoFailure failure) override;
  std::optional<core::HelpMeDoTask> mark_failed_with_fallback(std::string_view task_id,
                                                              core::HelpMeDoFallback fallback) override;
  std::optional<core::HelpMeDoTask> mark_failed_with_safe_fallback(std::string_view task_id,
                                                                   core::HelpMeDoSafeFallback fallback) override;
  std::expected<core::HelpMeDoTask, std::string> cancel(std::string_view task_id) override;
  std::optional<core::HelpMeDoTask> get(std::string_view task_id) const override;
  std::optional<core::HelpMeDoTask> mark_read(std::string_view task_id) override;
  bool clear(std::string_view task_id) override;
  std::size_t clear_completed() override;
  std::vector<core::HelpMeDoTask> snapshot() const override;
  core::TaskCounters counters() const override;
  void mark_agent_acknowledged(std::string_view task_id) override;
  bool is_agent_acknowledged(std::string_view task_id) const override;
  void clear_agent_acknowledged(std::string_view task_id) override;

  std::map<std::string, core::HelpMeDoTask, std::less<>> tasks;
  std::set<std::string, std::less<>> acknowledged;

 private:
  // Applies `change` to a known task and answers its copy.
  template <typename Change>
  std::optional<core::HelpMeDoTask> update(std::string_view task_id, Change change);
};

}  // namespace talvoro::testing
