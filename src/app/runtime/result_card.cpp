// The result card: a text that is not typed into the application is shown there and kept as the
// waiting insert, which the user can still insert, dismiss, or (for an answer made from a selection)
// paste over that selection. The card page loads on its own time, so the last payload is kept until the
// page has either taken it (ready) or given it up (closed).

#include <utility>

#include <fmt/format.h>

#include "app/runtime/app_runtime.hpp"
#include "common/enum_words.hpp"
#include "common/utf8.hpp"

namespace talvoro::app {
namespace {

constexpr std::string_view kResultCardLabel = "result-card";
constexpr std::string_view kTextCardKind = "text";
// The one provider whose card opens in the small layout: a paste that did not happen.
constexpr std::string_view kCompactLayoutProvider = "inject_fallback";
// The source label of a recent result that stands in for a card the page never got.
constexpr std::string_view kUndeliveredCardSource = "result_card";

// In the form of an optional value in the runtime's logs.
std::string optional_log_text(const std::optional<std::string>& value) {
  return value ? fmt::format("Some(\"{}\")", *value) : std::string("None");
}

}  // namespace

// Blank text gives nullopt in both modes, because the emptiness test runs on the trimmed view;
// keep_text_as_is only decides which form is returned. For " a " the result is " a " with the flag
// set and "a" without it.
std::optional<std::string> prepare_result_card_text(std::string_view text, bool keep_text_as_is) {
  const std::string_view trimmed = common::utf8::trim(text);
  if (trimmed.empty()) {
    return std::nullopt;
  }
  return std::string(keep_text_as_is ? text : trimmed);
}

// Fills the waiting insert first and the card second, both from the same prepared text and trace
// id; handle_result_card_closed later compares those ids to decide whether the insert still
// belongs to the card. Blank text returns before anything is touched, so an earlier card and
// waiting insert stay as they were.
void AppRuntime::show_text_result_card_with_replace_guard(std::string text, std::string provider, std::string trace_id,
                                                          core::FocusSnapshot focus, std::optional<std::string> task_id,
                                                          std::optional<std::string> context_source,
                                                          std::optional<core::ReplaceSelectionGuard> guard,
                                                          bool keep_text_as_is, core::PressType press_type) {
  std::optional<std::string> prepared = prepare_result_card_text(text, keep_text_as_is);
  if (!prepared) {
    common::log::write("[runtime] text result-card skipped: empty text trace={}", trace_id);
    return;
  }
  // The trace id and the text are copied here because the card payload below takes the originals
  // by move.
  core::WaitingInsertPayload payload{.trace_id = trace_id,
                                     .text = *prepared,
                                     .focus = std::move(focus),
                                     .created_at = environment_.clock.steady_now(),
                                     .press_type = press_type};
  // The task's stored guard goes either way: used when none is passed in, discarded otherwise.
  if (task_id) {
    // The extract sits in the initialiser, so the entry leaves the map before guard is looked at.
    // Testing guard first would leave an outdated entry behind whenever the caller brings its own.
    if (auto stored = replace_guards_.extract(*task_id); stored && !guard) {
      guard = std::move(stored.mapped());
    }
  }
  // Covers both sources of a guard, the argument and the task's stored one.
  const bool can_replace_selection = guard.has_value();
  if (guard) {
    waiting_insert_->replace_with_selection_guard(std::move(payload), std::move(*guard));
  } else {
    waiting_insert_->replace(std::move(payload));
  }

  // The character count and the layout are worked out before the text and the provider are moved
  // into the payload; read afterwards, both strings would have unspecified content.
  const std::uint64_t text_chars = common::utf8::char_count(*prepared);
  const bool compact_layout = provider == kCompactLayoutProvider;
  pending_result_card_ = ResultCardShowPayload{.kind = std::string(kTextCardKind),
                                               .trace_id = std::move(trace_id),
                                               .text = std::move(*prepared),
                                               .provider = std::move(provider),
                                               .press_type = std::string(common::to_word(press_type)),
                                               .task_id = std::move(task_id),
                                               .context_source = std::move(context_source),
                                               .can_replace_selection = can_replace_selection,
                                               .result_card = std::nullopt,
                                               .compact_layout = compact_layout};
  // The payload stays in pending_result_card_ whether or not this emit succeeds, so a page that
  // loads later can still get it through handle_result_card_ready.
  if (!emit_result_card_show_to_result_card(*pending_result_card_)) {
    keep_undelivered_card_text(*pending_result_card_, press_type);
  }
  // The waiting insert exists even when the card could not be reached, so the change is announced
  // on both paths.
  emit_event("waiting_insert_changed", WaitingInsertChangedPayload{true, text_chars, "result_card"});
  update_read_model(read_model_change::PendingInsertSet{text_chars});
}

// Returns false when the window is missing or the emit fails, and changes no state itself. The
// first showing uses the answer to keep the text elsewhere; the ready handler ignores it and
// leaves the payload pending.
bool AppRuntime::emit_result_card_show_to_result_card(const ResultCardShowPayload& payload) const {
  if (!app_handle_.has_window(kResultCardLabel)) {
    common::log::write("[runtime] result-card webview not found; result text was not broadcast");
    return false;
  }
  if (auto emitted = app_handle_.emit_to(kResultCardLabel, "result_card_show", to_json(payload)); !emitted) {
    common::log::write("[runtime] emit '{}' to result-card failed: {}", "result_card_show", emitted.error());
    return false;
  }
  return true;
}

void AppRuntime::emit_replace_selection_result(std::string task_id, bool ok, std::string code,
                                               std::string message) const {
  const ReplaceSelectionResultPayload payload{std::move(task_id), ok, std::move(code), std::move(message)};
  if (auto emitted = app_handle_.emit_to(kResultCardLabel, "replace_selection_result", to_json(payload)); !emitted) {
    common::log::write("[runtime] emit '{}' to result-card failed: {}", "replace_selection_result", emitted.error());
  }
}

void AppRuntime::emit_result_card_insert_failed(std::uint64_t text_chars) const {
  const ResultCardInsertFailedPayload payload{text_chars};
  if (auto emitted = app_handle_.emit_to(kResultCardLabel, "result_card_insert_failed", to_json(payload)); !emitted) {
    common::log::write("[runtime] emit '{}' to result-card failed: {}", "result_card_insert_failed", emitted.error());
  }
}

void AppRuntime::keep_undelivered_card_text(const ResultCardShowPayload& payload, core::PressType press_type) {
  // For this press type nothing is stored, so after a failed emit the text remains only in the
  // waiting insert and the pending payload.
  if (press_type == core::PressType::HelpMeDo) {
    return;
  }
  store_recent_text_result(payload.task_id, payload.trace_id, std::nullopt, payload.text, payload.provider,
                           std::string(kUndeliveredCardSource));
}

// Drops the card together with any guard stored under its task id, so a later card of the same
// task cannot pick up an old guard. The waiting insert is not touched, and the call is harmless
// with no card pending.
void AppRuntime::forget_pending_result_card() {
  if (pending_result_card_ && pending_result_card_->task_id) {
    replace_guards_.erase(*pending_result_card_->task_id);
  }
  pending_result_card_.reset();
}

// Only sends the event: the caller has to empty the waiting insert first and update the read model
// separately.
void AppRuntime::announce_no_waiting_insert() {
  emit_event("waiting_insert_changed", WaitingInsertChangedPayload{false, std::nullopt, "feedback_card"});
}

// --- the card page's handshake ---

boost::asio::awaitable<void> AppRuntime::handle(core::internal::ResultCardReady) {
  handle_result_card_ready();
  co_return;
}

boost::asio::awaitable<void> AppRuntime::handle(core::internal::ResultCardClosed) {
  handle_result_card_closed();
  co_return;
}

// Can run more than once for the same card, since the payload is kept after it is sent and a
// reloaded page gets the same text again. When no fresh waiting insert is left, the card is
// forgotten instead of shown, because its insert action would have nothing to work on.
void AppRuntime::handle_result_card_ready() {
  if (!pending_result_card_) {
    common::log::write("[runtime] result-card ready but no pending result-card payload is available");
    return;
  }
  if (waiting_insert_->fresh_trace_id()) {
    emit_result_card_show_to_result_card(*pending_result_card_);
    return;
  }
  forget_pending_result_card();
  common::log::write("[runtime] result-card ready but pending insert is no longer available");
}

void AppRuntime::handle_result_card_closed() {
  // Taken out before any check, so a second close finds nothing, and the card is gone even when
  // the waiting insert is kept below.
  std::optional<ResultCardShowPayload> closed = std::exchange(pending_result_card_, std::nullopt);
  if (!closed) {
    return;
  }
  const std::optional<std::string> current = waiting_insert_->fresh_trace_id();
  // An absent trace id also compares unequal to the card's, so a close without a fresh insert ends
  // here too. With card "a", only a current id of "a" goes on to the clearing.
  if (current != closed->trace_id) {
    // A newer text took the waiting insert since this card was filled; it is not the card's to drop.
    common::log::write("[runtime] handle_result_card_closed: cache trace_id={} does not match manager current={}; "
                       "keep manager",
                       closed->trace_id, optional_log_text(current));
    return;
  }
  waiting_insert_->clear_guard();
  (void)waiting_insert_->take_payload();
  // The member was already emptied above, so forget_pending_result_card would find no task id to
  // erase by; the stored guard is removed directly.
  if (closed->task_id) {
    replace_guards_.erase(*closed->task_id);
  }
  common::log::write("[runtime] handle_result_card_closed: abandon pending result card trace={}", closed->trace_id);
  announce_no_waiting_insert();
  update_read_model(read_model_change::PendingInsertCleared{});
}

// --- dismissing the waiting insert ---

boost::asio::awaitable<void> AppRuntime::handle(core::user::DismissPendingInsert) {
  handle_dismiss_pending_insert();
  co_return;
}

// Unlike closing the card, this compares no trace ids: whatever text is waiting is dropped,
// whichever card showed it.
void AppRuntime::handle_dismiss_pending_insert() {
  waiting_insert_->clear_guard();
  // With nothing to take, the pending card stays and neither the event nor the read model update
  // goes out.
  if (!waiting_insert_->take_payload()) {
    common::log::write("[runtime] DismissPendingInsert: no pending insert");
    return;
  }
  forget_pending_result_card();
  common::log::write("[runtime] DismissPendingInsert: pending insert consumed");
  announce_no_waiting_insert();
  update_read_model(read_model_change::PendingInsertCleared{});
}

}  // namespace talvoro::app
