// The translation pipeline: the recognised text goes to the rewrite service with the languages chosen
// when the recording started. A translation the service could not make is never pasted: the task fails
// with its error and the text (the recognised one, or the service's own fallback text) waits on the
// result card for the user to handle it.

#include <utility>

#include "app/runtime/app_runtime.hpp"

namespace talvoro::app {
namespace {

constexpr std::string_view kTranslationFallbackProvider = "translation_fallback";

}  // namespace

boost::asio::awaitable<void> AppRuntime::handle_translation_failed(std::string text, std::string code,
                                                                   std::string message) {
  core::TaskContext* task = coordinator_.current();
  const bool task_was_current = task != nullptr;
  const core::FocusSnapshot focus = task ? task->focus : core::FocusSnapshot::default_snapshot();
  const std::string trace_id = task ? task->trace_id : std::string{};
  const std::optional<std::string> task_id = task ? std::optional(task->task_id) : std::nullopt;
  if (task) {
    task->final_text = text;
    task->rewrite_provider = "fallback";
    task->organize_end_at = common::now_iso(environment_.clock);
  }

  if (std::optional<core::TaskArchive> archive = coordinator_.fail_task(code)) {
    record_error_and_persist(code, message, std::move(*archive));
  } else {
    emit_event("error_notice", ErrorNoticePayload{code, message});
    emit_event("task_state_changed", TaskStatePayload{"idle", trace_id, std::nullopt, std::nullopt});
    update_read_model(read_model_change::IdleWithError{code, message});
  }
  if (task_was_current && !preferences_->current().save_history_text_enabled) {
    common::log::write("[runtime] translation fallback text not persisted: history text disabled");
  }
  show_text_result_card_with_replace_guard(std::move(text), std::string(kTranslationFallbackProvider), trace_id, focus,
                                           task_id, std::nullopt, std::nullopt, true, core::PressType::Translation);
  co_return;
}

}  // namespace talvoro::app
