/*
 * Holds the tasks in one vector behind a lock and moves them from Running to Succeeded, Failed or
 * Cancelled. A new task is appended as Running, and the oldest finished ones may be dropped to
 * make room. Later changes go through `update`, which finds the task by id and alters it under the
 * lock; the success and failure marks go through `finish`, which builds on `update`. Callers get
 * copies, so nothing outside the lock points into the list. The acknowledged ids live in their own
 * set, and a task's acknowledgement is forgotten once an outcome or a cancel has been applied.
 */
#include "core/help_me_do_task_manager/in_memory_help_me_do_task_manager.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "common/ids.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"

namespace talvoro::core {
namespace {

constexpr std::string_view kTaskIdPrefix = "hmd-task-";
constexpr std::string_view kRunningProgressLabel = "思考中";
constexpr std::string_view kEmptyInstructionTitle = "（空指令）";
// Counted in characters, not bytes: 24 Chinese characters of three bytes each make 72 bytes and
// still fit uncut.
constexpr std::size_t kTitleChars = 24;

// Besides being logged, this text is the error `cancel` returns when the list cannot be locked.
constexpr std::string_view kTaskLockPoisoned = "HelpMeDoTaskManager mutex poisoned";
constexpr std::string_view kAckLockPoisoned = "HelpMeDoTaskManager ack mutex poisoned";

// A lock is poisoned only when a holder failed half-way (out of memory while copying a task); the
// operation then answers as if the list were empty rather than hand out a half-changed task.
void log_poisoned(std::string_view which) { common::log::write("[help-me-do] {}", which); }

// Trims first, so an instruction of nothing but whitespace gets the placeholder title. 24
// characters stay whole; 25 become the first 24 plus the ellipsis.
std::string title_for(std::string_view instruction) {
  const std::string_view trimmed = common::utf8::trim(instruction);
  const std::size_t chars = common::utf8::char_count(trimmed);
  if (chars == 0) {
    return std::string(kEmptyInstructionTitle);
  }
  if (chars <= kTitleChars) {
    return std::string(trimmed);
  }
  return std::string(common::utf8::take_chars(trimmed, kTitleChars)) + "…";
}

// Decides what eviction may drop: a cancelled task counts as finished just like an answered or
// failed one.
bool is_finished(HelpMeDoTaskStatus status) {
  return status == HelpMeDoTaskStatus::Succeeded || status == HelpMeDoTaskStatus::Failed ||
         status == HelpMeDoTaskStatus::Cancelled;
}

// Drops the oldest finished, unpinned tasks beyond the limit; answers their ids in removal order
// (the one furthest back in the list first).
std::vector<std::string> evict_beyond(std::vector<HelpMeDoTask>& tasks, std::size_t limit) {
  if (tasks.size() <= limit) {
    return {};
  }
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    if (is_finished(tasks[i].status) && !tasks[i].pinned) {
      candidates.push_back(i);
    }
  }
  // Oldest first. The sort is stable, so of two tasks created in the same millisecond the one
  // earlier in the list goes first.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&tasks](std::size_t a, std::size_t b) { return tasks[a].created_at < tasks[b].created_at; });
  // With 22 tasks and a limit of 20 at most two go. If only one of them is finished and unpinned,
  // only that one goes and the list stays at 21: running and pinned tasks outweigh the limit.
  candidates.resize(std::min(candidates.size(), tasks.size() - limit));
  // Erasing shifts everything behind the gap down by one, so the highest index has to go first.
  // Removing 5 and then 2 hits the right tasks; after removing 2, the old 5 would sit at 4.
  std::sort(candidates.begin(), candidates.end(), std::greater<>());
  std::vector<std::string> evicted;
  evicted.reserve(candidates.size());
  for (std::size_t index : candidates) {
    evicted.push_back(std::move(tasks[index].task_id));
    tasks.erase(tasks.begin() + static_cast<std::ptrdiff_t>(index));
  }
  return evicted;
}

// Completes the diagnostics of an answered task whose execution path was never set.
void default_execution_path(HelpMeDoTask& task, std::string_view provider) {
  // A path of only whitespace counts as never set. A task without diagnostics stays without them.
  if (!task.diagnostics || !common::utf8::trim(task.diagnostics->execution_path).empty()) {
    return;
  }
  // Stands for every provider name other than the two tested below.
  ExecutionPath path = ExecutionPath::TextGenerate;
  if (provider == "fallback") {
    path = ExecutionPath::ProxyUnsupportedFallback;
  } else if (provider == "local_placeholder") {
    path = ExecutionPath::LocalPlaceholder;
  }
  task.diagnostics->execution_path = std::string(common::to_word(path));
}

// A success mark: the answer and who gave it. An earlier failure's error does not survive it.
void record_answer(HelpMeDoTask& task, std::string provider, std::optional<std::string> model,
                   std::uint64_t duration_ms) {
  // Has to run before `provider` is moved into the task, because it still reads the name.
  default_execution_path(task, provider);
  task.status = HelpMeDoTaskStatus::Succeeded;
  task.provider = std::move(provider);
  task.model = std::move(model);
  task.duration_ms = duration_ms;
  task.error_code.reset();
  task.error_message.reset();
}

void record_failure(HelpMeDoTask& task, HelpMeDoFailure failure) {
  task.status = HelpMeDoTaskStatus::Failed;
  // Clears the text and the length of an earlier answer. The fallback marks therefore call this
  // first and set their own text or length afterwards; the other way round their fallback would be
  // wiped. Provider, model and duration keep their previous values.
  task.result.reset();
  task.result_chars.reset();
  task.error_code = std::move(failure.error_code);
  task.error_message = std::move(failure.message);
}

// Answers `end()` for an unknown id. The iterator is good only while the caller holds the list
// lock and does not add or remove tasks.
std::vector<HelpMeDoTask>::iterator find_task(std::vector<HelpMeDoTask>& tasks, std::string_view task_id) {
  return std::find_if(tasks.begin(), tasks.end(), [task_id](const HelpMeDoTask& t) { return t.task_id == task_id; });
}

}  // namespace

// Only a reference to the clock is kept, so the clock must outlive the manager.
InMemoryHelpMeDoTaskManager::InMemoryHelpMeDoTaskManager(const common::Clock& clock) : clock_(clock) {}

std::int64_t InMemoryHelpMeDoTaskManager::now_millis() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch()).count();
}

// `change` runs with the list locked, so it must not call a method that locks the list again. It
// may leave the task as it is; the caller gets a copy all the same.
template <typename Change>
std::optional<HelpMeDoTask> InMemoryHelpMeDoTaskManager::update(std::string_view task_id, Change change) {
  auto tasks = tasks_.lock();
  if (!tasks) {
    // The caller sees the same empty answer as for an unknown id; only the log tells the two
    // apart.
    log_poisoned(kTaskLockPoisoned);
    return std::nullopt;
  }
  const auto found = find_task(**tasks, task_id);
  if (found == (*tasks)->end()) {
    return std::nullopt;
  }
  change(*found);
  return *found;
}

template <typename Outcome>
std::optional<HelpMeDoTask> InMemoryHelpMeDoTaskManager::finish(std::string_view task_id, Outcome outcome) {
  // The returned copy cannot show whether the outcome was applied, since a cancelled task is
  // returned as well; this flag carries that out of the lambda.
  bool finished = false;
  auto task = update(task_id, [&](HelpMeDoTask& t) {
    // An answer that arrives after a cancel is dropped here, and the caller gets the task back
    // with status Cancelled. Succeeded and Failed do not block: a later mark overwrites an earlier
    // one.
    if (t.status == HelpMeDoTaskStatus::Cancelled) {
      return;
    }
    outcome(t);
    t.progress_label.reset();
    t.updated_at = now_millis();
    t.unread = true;
    finished = true;
  });
  // Stays false for an unknown id, a poisoned lock or a cancelled task, and the acknowledgement is
  // then left alone.
  if (finished) {
    clear_agent_acknowledged(task_id);  // the task lock is released by now
  }
  return task;
}

CreatedHelpMeDoTask InMemoryHelpMeDoTaskManager::create_running_with_diagnostics(NewHelpMeDoTask request) {
  HelpMeDoTask task;
  task.created_at = now_millis();
  // Copied rather than read from the clock again, so a fresh task has exactly equal times.
  task.updated_at = task.created_at;
  task.task_id = std::string(kTaskIdPrefix) + common::new_uuid_v4();
  task.trace_id = std::move(request.trace_id);
  // The title is cut from the instruction, so this must come before the instruction is moved away
  // on the next line.
  task.title = title_for(request.instruction);
  task.instruction = std::move(request.instruction);
  task.kind = request.kind;
  task.status = HelpMeDoTaskStatus::Running;
  task.source_kind = request.source_kind;
  task.focus = std::move(request.focus);
  task.diagnostics = std::move(request.diagnostics);
  task.progress_label = std::string(kRunningProgressLabel);

  // The answer gets its own copy before the task is moved into the list. With a poisoned lock the
  // caller still receives this task, but it is not in the list and a later `get` will not find it.
  CreatedHelpMeDoTask created{task, {}};
  auto tasks = tasks_.lock();
  if (!tasks) {
    log_poisoned(kTaskLockPoisoned);
    return created;
  }
  (*tasks)->push_back(std::move(task));
  // Runs after the append, so the new task counts: the 21st pushes out one finished, unpinned task
  // if there is one. The new task is Running and cannot be evicted itself.
  created.evicted_task_ids = evict_beyond(**tasks, kMaxTasks);
  return created;
}

std::optional<HelpMeDoTask> InMemoryHelpMeDoTaskManager::attach_agent_context(
    std::string_view task_id, std::vector<HelpMeDoContextBlock> context_blocks, std::optional<std::string> intent_hint) {
  // Keeps the first blocks and drops the rest: of seven, the last two are lost without an error.
  if (context_blocks.size() > kMaxContextBlocks) {
    context_blocks.resize(kMaxContextBlocks);
  }
  // Replaces earlier blocks and hint instead of adding to them. It works in whatever status the
  // task is and leaves `updated_at` and `unread` untouched.
  return update(task_id, [&](HelpMeDoTask& task) {
    task.context_blocks = std::move(context_blocks);
    task.intent_hint = std::move(intent_hint);
  });
}

std::optional<HelpMeDoTask> InMemoryHelpMeDoTaskManager::update_diagnostics_completion(std::string_view task_id,
                                                                                       HelpMeDoCompletion completion) {
  return update(task_id, [&](HelpMeDoTask& task) {
    // Without diagnostics there is nothing to complete, and the task is returned unchanged.
    if (!task.diagnostics) {
      return;
    }
    task.diagnostics->needs_card = completion.needs_card;
    // A path set here before the success mark survives it, because `default_execution_path` only
    // fills a blank one.
    task.diagnostics->execution_path = std::string(common::to_word(completion.execution_path));
    task.diagnostics->completion_provider = std::move(completion.provider);
    task.diagnostics->completion_model = std::move(completion.model);
  });
}

std::optional<HelpMeDoTask> InMemoryHelpMeDoTaskManager::mark_succeeded(std::string_view task_id,
                                                                        HelpMeDoAnswer answer) {
  return finish(task_id, [&](HelpMeDoTask& task) {
    task.result = std::move(answer.text);
    // A task answered with text carries no separate length; `mark_succeeded_with_safe_result` does
    // the reverse and keeps only the length.
    task.result_chars.reset();
    record_answer(task, std::move(answer.provider), std::move(answer.model), answer.duration_ms);
  });
}

std::optional<HelpMeDoTask> InMemoryHelpMeDoTaskManager::mark_succeeded_with_safe_result(std::string_view task_id,
                                                                                         HelpMeDoSafeAnswer answer) {
  return finish(task_id, [&](HelpMeDoTask& task) {
    // Also removes a text left by an earlier mark, so that only the length of the answer remains
    // in the list.
    task.result.reset();
    task.result_chars = answer.result_chars;
    record_answer(task, std::move(answer.provider), std::move(answer.model), answer.duration_ms);
  });
}

std::optional<HelpMeDoTask> InMemoryHelpMeDoTaskManager::mark_failed(std::string_view task_id,
                                                                     HelpMeDoFailure failure) {
  return finish(task_id, [&](HelpMeDoTask& task) { record_failure(task, std::move(failure)); });
}

std::optional<HelpMeDoTask> InMemoryHelpMeDoTaskManager::mark_failed_with_fallback(std::string_view task_id,
                                                                                   HelpMeDoFallback fallback) {
  // The task ends as Failed although it carries a text: status and error tell of the failure, the
  // result holds the fallback.
  return finish(task_id, [&](HelpMeDoTask& task) {
    record_failure(task, std::move(fallback.failure));
    task.result = std::move(fallback.text);
    task.provider = "fallback";
  });
}

std::optional<HelpMeDoTask> InMemoryHelpMeDoTaskManager::mark_failed_with_safe_fallback(
    std::string_view task_id, HelpMeDoSafeFallback fallback) {
  // Like the mark above, but only the fallback's length is stored; `record_failure` has already
  // cleared the text.
  return finish(task_id, [&](HelpMeDoTask& task) {
    record_failure(task, std::move(fallback.failure));
    task.result_chars = fallback.chars;
    task.provider = "fallback";
  });
}

std::expected<HelpMeDoTask, std::string> InMemoryHelpMeDoTaskManager::cancel(std::string_view task_id) {
  // Prepared for the unknown id and overwritten with the task's copy once the cancel has gone
  // through.
  std::expected<HelpMeDoTask, std::string> answer = std::unexpected(fmt::format("task not found: {}", task_id));
  {
    auto tasks = tasks_.lock();
    if (!tasks) {
      log_poisoned(kTaskLockPoisoned);
      return std::unexpected(std::string(kTaskLockPoisoned));
    }
    const auto found = find_task(**tasks, task_id);
    if (found == (*tasks)->end()) {
      return answer;
    }
    // Only a running task can be cancelled, so a second cancel of the same task gets this error,
    // with Cancelled as the current status.
    if (found->status != HelpMeDoTaskStatus::Running) {
      return std::unexpected(
          fmt::format("task {} is not running (current: {})", task_id, common::variant_name(found->status)));
    }
    found->status = HelpMeDoTaskStatus::Cancelled;
    found->progress_label.reset();
    found->updated_at = now_millis();
    // The marks in `finish` set a task unread; a cancelled one does not show up as unread.
    found->unread = false;
    answer = *found;
  }
  // Reached only after a real cancel, as every refusal above returns early.
  clear_agent_acknowledged(task_id);
  return answer;
}

std::optional<HelpMeDoTask> InMemoryHelpMeDoTaskManager::get(std::string_view task_id) const {
  auto tasks = tasks_.lock();
  if (!tasks) {
    log_poisoned(kTaskLockPoisoned);
    return std::nullopt;
  }
  const auto found = find_task(**tasks, task_id);
  if (found == (*tasks)->end()) {
    return std::nullopt;
  }
  return *found;
}

std::optional<HelpMeDoTask> InMemoryHelpMeDoTaskManager::mark_read(std::string_view task_id) {
  return update(task_id, [this](HelpMeDoTask& task) {
    // Reading a task twice moves `updated_at` only the first time.
    if (task.unread) {
      task.unread = false;
      task.updated_at = now_millis();
    }
  });
}

// Removes the task whatever its status, running or pinned included. A mark that arrives afterwards
// finds no task and answers nothing. True means that something was removed.
bool InMemoryHelpMeDoTaskManager::clear(std::string_view task_id) {
  auto tasks = tasks_.lock();
  if (!tasks) {
    log_poisoned(kTaskLockPoisoned);
    return false;
  }
  return std::erase_if(**tasks, [task_id](const HelpMeDoTask& task) { return task.task_id == task_id; }) > 0;
}

std::size_t InMemoryHelpMeDoTaskManager::clear_completed() {
  auto tasks = tasks_.lock();
  if (!tasks) {
    log_poisoned(kTaskLockPoisoned);
    return 0;
  }
  // Takes cancelled and failed tasks along with the answered ones and returns how many went;
  // pinned tasks stay.
  return std::erase_if(**tasks, [](const HelpMeDoTask& task) {
    return task.status != HelpMeDoTaskStatus::Running && !task.pinned;
  });
}

std::vector<HelpMeDoTask> InMemoryHelpMeDoTaskManager::snapshot() const {
  std::vector<HelpMeDoTask> copies;
  {
    auto tasks = tasks_.lock();
    if (!tasks) {
      log_poisoned(kTaskLockPoisoned);
      return copies;
    }
    // Only the copying needs the lock; the sort below works on the private copies after it is
    // released.
    copies = **tasks;
  }
  // Newest first. Tasks created in the same millisecond keep their list order, so the earlier one
  // comes first among them.
  std::stable_sort(copies.begin(), copies.end(),
                   [](const HelpMeDoTask& a, const HelpMeDoTask& b) { return a.created_at > b.created_at; });
  return copies;
}

TaskCounters InMemoryHelpMeDoTaskManager::counters() const {
  // Counted in one pass under one lock, so the three numbers describe the same moment. A poisoned
  // lock gives the untouched counters.
  TaskCounters counters;
  auto tasks = tasks_.lock();
  if (!tasks) {
    log_poisoned(kTaskLockPoisoned);
    return counters;
  }
  for (const HelpMeDoTask& task : **tasks) {
    ++counters.total;
    counters.running += task.status == HelpMeDoTaskStatus::Running ? 1 : 0;
    counters.unread += task.unread ? 1 : 0;
  }
  return counters;
}

// The id is not checked against the task list, and acknowledging it twice has no further effect.
void InMemoryHelpMeDoTaskManager::mark_agent_acknowledged(std::string_view task_id) {
  if (auto acknowledged = acknowledged_.lock()) {
    (*acknowledged)->emplace(task_id);
  } else {
    log_poisoned(kAckLockPoisoned);
  }
}

bool InMemoryHelpMeDoTaskManager::is_agent_acknowledged(std::string_view task_id) const {
  auto acknowledged = acknowledged_.lock();
  if (!acknowledged) {
    // An unreadable set counts as not acknowledged.
    log_poisoned(kAckLockPoisoned);
    return false;
  }
  return (*acknowledged)->contains(task_id);
}

void InMemoryHelpMeDoTaskManager::clear_agent_acknowledged(std::string_view task_id) {
  auto acknowledged = acknowledged_.lock();
  if (!acknowledged) {
    log_poisoned(kAckLockPoisoned);
    return;
  }
  // The set's `std::less<>` lets `find` take the view without building a string. An id that was
  // never acknowledged is simply passed over.
  if (const auto found = (*acknowledged)->find(task_id); found != (*acknowledged)->end()) {
    (*acknowledged)->erase(found);
  }
}

}  // namespace talvoro::core
