// Inserting the waiting text now, as the result card asks: the application it was meant for is brought
// back to the front and the text pasted in a task rebuilt for it; a paste that does not happen puts the
// text on the clipboard instead, so the user can paste it by hand.

#include <chrono>
#include <utility>

#include "app/runtime/app_runtime.hpp"
#include "common/utf8.hpp"

namespace talvoro::app {
namespace {

// How long the restored application is given to take the focus before the paste.
constexpr std::chrono::milliseconds kResumeFocusSettle{200};

}  // namespace

boost::asio::awaitable<void> AppRuntime::handle(core::user::ResumeInsert) { co_await handle_resume_insert(); }

boost::asio::awaitable<void> AppRuntime::handle_resume_insert() {
  if (coordinator_.current() != nullptr) {
    common::log::line("[runtime] ResumeInsert ignored: active task exists");
    co_return;
  }
  waiting_insert_->clear_guard();
  std::optional<core::WaitingInsertPayload> pending = waiting_insert_->take_payload();
  if (!pending) {
    common::log::line("[runtime] ResumeInsert: no pending insert");
    emit_event("task_state_changed", TaskStatePayload{"idle", std::string{}, std::nullopt, std::nullopt});
    update_read_model(read_model_change::PendingInsertClearedIdle{});
    emit_result_card_insert_failed(0);
    co_return;
  }
  if (core::is_waiting_insert_expired(*pending, environment_.clock.steady_now())) {
    pending_result_card_.reset();
    common::log::line("[runtime] ResumeInsert: pending insert expired");
    announce_no_waiting_insert();
    emit_event("task_state_changed", TaskStatePayload{"idle", std::string{}, std::nullopt, std::nullopt});
    update_read_model(read_model_change::PendingInsertClearedIdle{});
    co_return;
  }
  forget_pending_result_card();
  const std::uint64_t text_chars = common::utf8::char_count(pending->text);
  common::log::write("[runtime] ResumeInsert: trace={}, text_len={}", pending->trace_id, text_chars);

  if (!co_await activate_app(pending->focus)) {
    common::log::line("[runtime] ResumeInsert: focus restore failed");
  }
  co_await environment_.timers.sleep_for(kResumeFocusSettle);
  update_read_model(read_model_change::PendingInsertCleared{});

  core::TaskContext* task = coordinator_.resume_task(pending->trace_id, pending->focus, pending->press_type);
  if (task == nullptr) {
    common::log::line("[runtime] ResumeInsert: failed to rebuild task context");
    if (!co_await write_clipboard_text(pending->text)) {
      common::log::line("[runtime] ResumeInsert: clipboard fallback failed");
    }
    emit_result_card_insert_failed(text_chars);
    co_return;
  }

  task->inject_start_at = common::now_iso(environment_.clock);
  core::FocusSnapshot frontmost = co_await capture_focus_or_empty();
  // Named: g++ 12 destroys an aggregate temporary handed to a coroutine twice.
  core::InjectRequest request{pending->trace_id, pending->text, pending->focus};
  const core::InjectOutcome outcome = co_await inject_on_pool(std::move(request), std::move(frontmost));
  if (core::TaskContext* current = coordinator_.current()) {
    current->inject_end_at = common::now_iso(environment_.clock);
  }

  if (outcome.injected()) {
    announce_no_waiting_insert();
    if (settle_injected(std::move(pending->text), static_cast<std::size_t>(*outcome.injected_chars),
                        "[runtime] ResumeInsert inject failed")) {
      co_await handle_send_action();
    }
    co_return;
  }
  if (!co_await write_clipboard_text(pending->text)) {
    common::log::line("[runtime] ResumeInsert WaitingInsert: clipboard write failed");
  }
  common::log::write("[runtime] ResumeInsert inject failed text_chars={}", text_chars);
  emit_result_card_insert_failed(text_chars);
  if (coordinator_.current() != nullptr) {
    archive_ended_task(core::archive_result::kResumeInjectFailedCopied);
  }
  cleanup_trigger_timers();
}

}  // namespace talvoro::app
