// Replacing the text the user had selected with the waiting answer made from it. The replace is only
// allowed while the waiting insert and its guard are fresh and belong to the card's task, after the
// selection's application is back in front, and only over a selection that is still the one the answer
// was made from: a field whose content changed since is never pasted over. Every step that fails
// leaves the waiting insert and its guard in place, so the user can retry within their lifetimes.

#include <chrono>

#include "app/runtime/app_runtime.hpp"
#include "common/utf8.hpp"
#include "core/injector/focus_rules.hpp"

namespace talvoro::app {
namespace {

// How long the restored application is given to take the focus before it is checked.
constexpr std::chrono::milliseconds kReplaceFocusSettle{200};

ReplaceSelectionOutcome outcome_of(core::ReplacePendingError error) {
  using Error = core::ReplacePendingError;
  switch (error) {
    case Error::NoPending:
      return ReplaceSelectionOutcome::NoPending;
    case Error::NoGuard:
      return ReplaceSelectionOutcome::NotReplaceable;
    case Error::TaskMismatch:
    case Error::TraceMismatch:
      return ReplaceSelectionOutcome::PendingMismatch;
    case Error::Expired:
      return ReplaceSelectionOutcome::Expired;
  }
  return ReplaceSelectionOutcome::PendingMismatch;
}

}  // namespace

boost::asio::awaitable<void> AppRuntime::handle(core::user::ReplaceSelection command) {
  co_await handle_replace_selection(std::move(command.task_id));
}

boost::asio::awaitable<void> AppRuntime::handle_replace_selection(std::string task_id) {
  const ReplaceSelectionOutcome outcome = co_await replace_selection(task_id);
  emit_replace_selection_result(std::move(task_id), outcome == ReplaceSelectionOutcome::Ok,
                                std::string(replace_selection_code(outcome)),
                                std::string(replace_selection_message(outcome)));
}

boost::asio::awaitable<ReplaceSelectionOutcome> AppRuntime::replace_selection(const std::string& task_id) {
  if (common::utf8::trim(task_id).empty()) {
    co_return ReplaceSelectionOutcome::InvalidTask;
  }
  auto pending = waiting_insert_->pending_for_replace(task_id);
  if (!pending) {
    co_return outcome_of(pending.error());
  }
  // A copy: the manager's own record is only valid until its next change.
  const core::ReplaceSelectionGuard guard = *pending->guard;

  if (!co_await activate_app(guard.focus)) {
    co_return ReplaceSelectionOutcome::FocusRestoreFailed;
  }
  co_await environment_.timers.sleep_for(kReplaceFocusSettle);
  const core::FocusSnapshot current = co_await capture_focus_or_empty();
  if (!core::focus_matches(guard.focus, current)) {
    co_return ReplaceSelectionOutcome::FocusMismatch;
  }

  const std::optional<std::string> selection = selection_replacer_->capture_selection_for_replace();
  if (!selection) {
    co_return ReplaceSelectionOutcome::SelectionUnavailable;
  }
  // Looked up again: the waiting insert, its guard and its age are checked once more right before the
  // paste, against the selection as it is now.
  pending = waiting_insert_->pending_for_replace(task_id);
  if (!pending || !selection_matches(pending->guard->fingerprint, *selection)) {
    co_return ReplaceSelectionOutcome::SelectionMismatch;
  }
  const std::string text = pending->payload->text;
  if (!selection_replacer_->replace_selection_via_clipboard(text)) {
    co_return ReplaceSelectionOutcome::PasteFailed;
  }

  // The guard just checked is this task's, and the manager holds no other.
  waiting_insert_->clear_guard();
  if (!waiting_insert_->take_payload()) {
    co_return ReplaceSelectionOutcome::PendingConsumed;
  }
  forget_pending_result_card();
  replace_guards_.erase(task_id);
  announce_no_waiting_insert();
  update_read_model(read_model_change::PendingInsertClearedIdle{});
  co_return ReplaceSelectionOutcome::Ok;
}

bool AppRuntime::selection_matches(const core::SelectionFingerprint& fingerprint, std::string_view selection) const {
  // Without the digest the selection cannot be told from another one of the same length.
  if (!recording_.context_capture) {
    return false;
  }
  return fingerprint.char_count == common::utf8::char_count(selection) &&
         fingerprint.digest == recording_.context_capture->digest_selection(selection, fingerprint.nonce);
}

}  // namespace talvoro::app
