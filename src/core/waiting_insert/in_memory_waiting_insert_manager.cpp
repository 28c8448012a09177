/*
 * Keeps one pending text and, optionally, the guard that lets it replace a selection. Storing a
 * new text overwrites both slots, the queries judge the stored text by its age and by the focus or
 * task given, and taking it empties both. Ages are measured against the injected clock at each
 * query, so a stale text stays in its slot until it is replaced or taken.
 */
#include "core/waiting_insert/in_memory_waiting_insert_manager.hpp"

#include "common/ascii.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"
#include "core/title_match/title_match.hpp"

namespace talvoro::core {

// The log line comes first because the payload's strings are moved away after it.
void InMemoryWaitingInsertManager::replace(WaitingInsertPayload payload) {
  common::log::write("[waiting_insert] pending saved: trace={}, text_len={}", payload.trace_id,
                     common::utf8::char_count(payload.text));
  payload_ = std::move(payload);
  // A guard left from an earlier payload would otherwise answer for this one, or report a mismatch
  // instead of `NoGuard`.
  guard_.reset();
}

// The traces of payload and guard are not compared here; `pending_for_replace` does that when the
// guard is used.
void InMemoryWaitingInsertManager::replace_with_selection_guard(WaitingInsertPayload payload,
                                                                ReplaceSelectionGuard guard) {
  common::log::write("[waiting_insert] pending saved with replace guard: trace={}, text_len={}", payload.trace_id,
                     common::utf8::char_count(payload.text));
  payload_ = std::move(payload);
  guard_ = std::move(guard);
}

bool InMemoryWaitingInsertManager::older_than(std::chrono::steady_clock::time_point created_at,
                                              std::chrono::seconds limit) const {
  return clock_.steady_now() - created_at > limit;  // exactly the limit still counts
}

bool InMemoryWaitingInsertManager::can_resume(const FocusSnapshot& current) const {
  if (!payload_ || is_waiting_insert_expired(*payload_, clock_.steady_now())) {
    return false;
  }
  const FocusSnapshot& target = payload_->focus;
  if (!common::ascii::equals_ignoring_case(target.app_executable, current.app_executable)) {
    return false;
  }
  // With no stored title there is nothing to compare, so the matching application is enough.
  if (target.window_title.empty()) {
    return true;
  }
  if (current.window_title.empty()) {
    return false;  // fail closed: the title can no longer be checked
  }
  return title_match::title_core(target.window_title) == title_match::title_core(current.window_title);
}

std::optional<std::string> InMemoryWaitingInsertManager::fresh_trace_id() const {
  if (!payload_ || is_waiting_insert_expired(*payload_, clock_.steady_now())) {
    return std::nullopt;
  }
  return payload_->trace_id;
}

// The order decides which error is seen: a wrong task with an expired payload answers
// `TaskMismatch`, not `Expired`.
std::expected<PendingReplace, ReplacePendingError> InMemoryWaitingInsertManager::pending_for_replace(
    std::string_view task_id) const {
  if (!payload_) {
    return std::unexpected(ReplacePendingError::NoPending);
  }
  if (!guard_) {
    return std::unexpected(ReplacePendingError::NoGuard);
  }
  if (guard_->task_id != task_id) {
    return std::unexpected(ReplacePendingError::TaskMismatch);
  }
  if (guard_->trace_id != payload_->trace_id) {
    return std::unexpected(ReplacePendingError::TraceMismatch);
  }
  // Both ages must hold. A payload 120 s old with a guard 100 s old is expired here, though
  // `can_resume` may still accept it.
  if (is_waiting_insert_expired(*payload_, clock_.steady_now()) || older_than(guard_->created_at, kGuardMaxAge)) {
    return std::unexpected(ReplacePendingError::Expired);
  }
  return PendingReplace{&*payload_, &*guard_};
}

// Age is not checked, so an expired payload is handed out as well.
std::optional<WaitingInsertPayload> InMemoryWaitingInsertManager::take_payload() {
  std::optional<WaitingInsertPayload> out = std::move(payload_);
  // A moved-from optional still holds a value, so without this reset the manager would seem to
  // have a payload with emptied contents.
  payload_.reset();
  guard_.reset();  // a guard is only ever kept together with its payload
  return out;
}

// The payload stays and can still be resumed; only replacing the selection then ends in `NoGuard`.
void InMemoryWaitingInsertManager::clear_guard() { guard_.reset(); }

}  // namespace talvoro::core
