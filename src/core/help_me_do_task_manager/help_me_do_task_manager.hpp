#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain_models/focus_snapshot.hpp"
#include "core/help_me_do_task_manager/help_me_do_task.hpp"
#include "core/local_intent_router/intent_contract.hpp"

namespace talvoro::core {

// Most operations take several texts; they travel in named records, so that a swapped argument shows
// at the call site (or does not compile) instead of silently storing the instruction as a trace id.

// A task to create, Running.
struct NewHelpMeDoTask {
  std::string trace_id{};
  HelpMeDoTaskKind kind = HelpMeDoTaskKind::Text;
  std::string instruction{};
  HelpMeDoSourceKind source_kind = HelpMeDoSourceKind::None;
  std::optional<FocusSnapshot> focus{};
  std::optional<HelpMeDoTaskDiagnostics> diagnostics{};
};

struct CreatedHelpMeDoTask {
  HelpMeDoTask task{};
  std::vector<std::string> evicted_task_ids{};  // finished tasks dropped to keep at most 20

  bool operator==(const CreatedHelpMeDoTask&) const = default;
};

// An answer whose text is kept.
struct HelpMeDoAnswer {
  std::string text{};
  std::string provider{};
  std::optional<std::string> model{};
  std::uint64_t duration_ms = 0;
};

// An answer of which only the character count is kept (it was made from the user's selected text).
struct HelpMeDoSafeAnswer {
  std::uint64_t result_chars = 0;
  std::string provider{};
  std::optional<std::string> model{};
  std::uint64_t duration_ms = 0;
};

struct HelpMeDoFailure {
  std::string error_code{};
  std::string message{};
};

// A failure with a local fallback text shown in place of the answer.
struct HelpMeDoFallback {
  std::string text{};
  HelpMeDoFailure failure{};
};

// The same when only the fallback's character count may be kept.
struct HelpMeDoSafeFallback {
  std::uint64_t chars = 0;
  HelpMeDoFailure failure{};
};

// How the task was finally answered, for its diagnostics.
struct HelpMeDoCompletion {
  bool needs_card = false;
  ExecutionPath execution_path = ExecutionPath::TextGenerate;
  std::optional<std::string> provider{};
  std::optional<std::string> model{};
};

// The help-me-do tasks of the running application, in memory; shared by the runtime and the page
// commands. Every operation returns copies; a task is found by its exact id. The marks answer the
// updated task, or nothing for an unknown id; a Cancelled task is final and comes back unchanged.
class HelpMeDoTaskManager {
 public:
  virtual ~HelpMeDoTaskManager() = default;

  // Evicts the oldest finished, unpinned tasks beyond 20; running and pinned ones are never evicted.
  virtual CreatedHelpMeDoTask create_running_with_diagnostics(NewHelpMeDoTask request) = 0;

  // Stores what the agent page later reads: the first five blocks and the intent hint.
  virtual std::optional<HelpMeDoTask> attach_agent_context(std::string_view task_id,
                                                           std::vector<HelpMeDoContextBlock> context_blocks,
                                                           std::optional<std::string> intent_hint) = 0;

  virtual std::optional<HelpMeDoTask> update_diagnostics_completion(std::string_view task_id,
                                                                    HelpMeDoCompletion completion) = 0;

  // Succeeded with the error cleared; a blank execution path in the diagnostics gets one by provider.
  virtual std::optional<HelpMeDoTask> mark_succeeded(std::string_view task_id, HelpMeDoAnswer answer) = 0;
  virtual std::optional<HelpMeDoTask> mark_succeeded_with_safe_result(std::string_view task_id,
                                                                      HelpMeDoSafeAnswer answer) = 0;

  // Failed, result cleared.
  virtual std::optional<HelpMeDoTask> mark_failed(std::string_view task_id, HelpMeDoFailure failure) = 0;
  // Failed with the fallback as result and provider "fallback".
  virtual std::optional<HelpMeDoTask> mark_failed_with_fallback(std::string_view task_id,
                                                                HelpMeDoFallback fallback) = 0;
  virtual std::optional<HelpMeDoTask> mark_failed_with_safe_fallback(std::string_view task_id,
                                                                     HelpMeDoSafeFallback fallback) = 0;

  // Only a Running task: "task not found: {}" or "task {} is not running (current: {})" otherwise.
  virtual std::expected<HelpMeDoTask, std::string> cancel(std::string_view task_id) = 0;

  virtual std::optional<HelpMeDoTask> get(std::string_view task_id) const = 0;

  // Unread cleared; a task already read is returned unchanged.
  virtual std::optional<HelpMeDoTask> mark_read(std::string_view task_id) = 0;

  // Whether a task with that id was removed, whatever its status.
  virtual bool clear(std::string_view task_id) = 0;
  // Removes every task that is neither Running nor pinned; answers how many.
  virtual std::size_t clear_completed() = 0;

  // All tasks, newest created first.
  virtual std::vector<HelpMeDoTask> snapshot() const = 0;
  virtual TaskCounters counters() const = 0;

  // The agent page has read the task's input; forgotten at the task's next mark or cancel.
  virtual void mark_agent_acknowledged(std::string_view task_id) = 0;
  virtual bool is_agent_acknowledged(std::string_view task_id) const = 0;
  virtual void clear_agent_acknowledged(std::string_view task_id) = 0;
};

}  // namespace talvoro::core
