// A text shown on the result card instead of being pasted: it becomes the waiting insert (with the
// selection guard of its task, when one was kept) and the card's pending payload.

#include <utility>

#include "app/read_model/event_payloads.hpp"
#include "app/runtime/app_runtime.hpp"
#include "common/enum_words.hpp"
#include "common/utf8.hpp"

namespace talvoro::app {
namespace {

constexpr std::string_view kTextCardKind = "text";
// The fallback of a failed paste is shown small: the user only needs to insert it again.
constexpr std::string_view kCompactProvider = "inject_fallback";

// Nothing for a blank text; otherwise the text as it is, or trimmed.
std::optional<std::string> prepare_result_card_text(std::string text, bool keep_text_as_is) {
  const std::string_view trimmed = common::utf8::trim(text);
  if (trimmed.empty()) {
    return std::nullopt;
  }
  return keep_text_as_is ? std::move(text) : std::string(trimmed);
}

}  // namespace

void AppRuntime::show_text_result_card_with_replace_guard(std::string text, std::string provider, std::string trace_id,
                                                          core::FocusSnapshot focus, std::optional<std::string> task_id,
                                                          std::optional<std::string> context_source,
                                                          std::optional<core::ReplaceSelectionGuard> guard,
                                                          bool keep_text_as_is, core::PressType press_type) {
  std::optional<std::string> shown = prepare_result_card_text(std::move(text), keep_text_as_is);
  if (!shown) {
    common::log::write("[runtime] text result-card skipped: empty text trace={}", trace_id);
    return;
  }
  core::WaitingInsertPayload payload{.trace_id = trace_id,
                                     .text = *shown,
                                     .focus = std::move(focus),
                                     .created_at = environment_.clock.steady_now(),
                                     .press_type = press_type};
  if (task_id) {
    const auto kept = replace_guards_.find(*task_id);
    if (kept != replace_guards_.end()) {
      if (!guard) {
        guard = std::move(kept->second);
      }
      replace_guards_.erase(kept);
    }
  }
  const bool can_replace_selection = guard.has_value();
  if (guard) {
    waiting_insert_->replace_with_selection_guard(std::move(payload), std::move(*guard));
  } else {
    waiting_insert_->replace(std::move(payload));
  }

  const std::uint64_t text_chars = common::utf8::char_count(*shown);
  pending_result_card_ = ResultCardShowPayload{.kind = std::string(kTextCardKind),
                                               .trace_id = std::move(trace_id),
                                               .text = std::move(*shown),
                                               .provider = provider,
                                               .press_type = std::string(common::to_word(press_type)),
                                               .task_id = std::move(task_id),
                                               .context_source = std::move(context_source),
                                               .can_replace_selection = can_replace_selection,
                                               .result_card = std::nullopt,
                                               .compact_layout = provider == kCompactProvider};
  emit_result_card_show_to_result_card(*pending_result_card_);
  emit_event("waiting_insert_changed", WaitingInsertChangedPayload{true, text_chars, "result_card"});
  update_read_model(read_model_change::PendingInsertSet{text_chars});
}

}  // namespace talvoro::app
