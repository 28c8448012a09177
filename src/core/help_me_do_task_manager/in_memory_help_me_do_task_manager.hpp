#pragma once

#include <set>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "common/guarded.hpp"
#include "core/help_me_do_task_manager/help_me_do_task_manager.hpp"

namespace talvoro::core {

// The task manager of the application: the task list behind one lock, the acknowledged task ids behind
// a second. No operation holds both: the marks and `cancel` let go of the task list before they forget
// the acknowledgement. Nothing is persisted; every launch starts empty.
class InMemoryHelpMeDoTaskManager final : public HelpMeDoTaskManager {
 public:
  static constexpr std::size_t kMaxTasks = 20;
  static constexpr std::size_t kMaxContextBlocks = 5;

  explicit InMemoryHelpMeDoTaskManager(const common::Clock& clock = common::system_clock());

  CreatedHelpMeDoTask create_running_with_diagnostics(NewHelpMeDoTask request) override;
  std::optional<HelpMeDoTask> attach_agent_context(std::string_view task_id,
                                                   std::vector<HelpMeDoContextBlock> context_blocks,
                                                   std::optional<std::string> intent_hint) override;
  std::optional<HelpMeDoTask> update_diagnostics_completion(std::string_view task_id,
                                                            HelpMeDoCompletion completion) override;
  std::optional<HelpMeDoTask> mark_succeeded(std::string_view task_id, HelpMeDoAnswer answer) override;
  std::optional<HelpMeDoTask> mark_succeeded_with_safe_result(std::string_view task_id,
                                                              HelpMeDoSafeAnswer answer) override;
  std::optional<HelpMeDoTask> mark_failed(std::string_view task_id, HelpMeDoFailure failure) override;
  std::optional<HelpMeDoTask> mark_failed_with_fallback(std::string_view task_id, HelpMeDoFallback fallback) override;
  std::optional<HelpMeDoTask> mark_failed_with_safe_fallback(std::string_view task_id,
                                                             HelpMeDoSafeFallback fallback) override;
  std::expected<HelpMeDoTask, std::string> cancel(std::string_view task_id) override;
  std::optional<HelpMeDoTask> get(std::string_view task_id) const override;
  std::optional<HelpMeDoTask> mark_read(std::string_view task_id) override;
  bool clear(std::string_view task_id) override;
  std::size_t clear_completed() override;
  std::vector<HelpMeDoTask> snapshot() const override;
  TaskCounters counters() const override;
  void mark_agent_acknowledged(std::string_view task_id) override;
  bool is_agent_acknowledged(std::string_view task_id) const override;
  void clear_agent_acknowledged(std::string_view task_id) override;

 private:
  using TaskList = std::vector<HelpMeDoTask>;

  std::int64_t now_millis() const;

  // Applies `change` to the task under the list lock and answers its copy; nothing for an unknown id.
  template <typename Change>
  std::optional<HelpMeDoTask> update(std::string_view task_id, Change change);

  // The part every success and failure mark shares: a Cancelled task is left alone; otherwise `outcome`
  // is applied, the task is finished and unread, and afterwards its acknowledgement is forgotten.
  template <typename Outcome>
  std::optional<HelpMeDoTask> finish(std::string_view task_id, Outcome outcome);

  const common::Clock& clock_;
  mutable common::Guarded<TaskList> tasks_;
  mutable common::Guarded<std::set<std::string, std::less<>>> acknowledged_;
};

}  // namespace talvoro::core
