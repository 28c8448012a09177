// The answer of a help-me-do task reaches the user once: pasted into the application the instruction
// was spoken in when it is short, no card was asked for, it was not made from a selection and that
// application is still in front; otherwise on the result card. A failed request offers the user's own
// cleaned instruction the same way. An answer made from the user's selection keeps only its length in
// the task list and never enters the recent results.

#include <utility>

#include "app/read_model/event_payloads.hpp"
#include "app/runtime/app_runtime.hpp"
#include "app/runtime/help_me_do_routes.hpp"
#include "common/enum_words.hpp"
#include "common/utf8.hpp"
#include "core/injector/focus_rules.hpp"

namespace talvoro::app {
namespace {

// The same word that execution_path_for_provider maps to ProxyUnsupportedFallback, so it must
// match there letter for letter.
constexpr std::string_view kFallbackProvider = "fallback";
constexpr std::string_view kCompletedResult = "help_me_do_completed";
constexpr std::string_view kFailedFallbackResult = "help_me_do_failed_fallback";
constexpr std::string_view kAgentInsertSurface = "feedback_card";

// Decides from the material the gate recorded, not from source_kind: a task whose captured text
// was not its primary material counts as false. An unknown task or one without diagnostics is
// false as well.
bool is_selected_text_task(const std::optional<core::HelpMeDoTask>& task) {
  return task && task->diagnostics &&
         task->diagnostics->primary_material == common::to_word(core::MaterialKind::SelectedText);
}

// The path the task recorded, else the one its answerer implies.
core::ExecutionPath completion_path(const std::optional<core::HelpMeDoTask>& task, std::string_view provider) {
  // A recorded word that from_word does not recognise falls through to the provider. With nothing
  // recorded, "local_placeholder" gives LocalPlaceholder.
  if (task && task->diagnostics) {
    if (auto recorded = common::from_word<core::ExecutionPath>(task->diagnostics->execution_path)) {
      return *recorded;
    }
  }
  return help_me_do::execution_path_for_provider(provider);
}

// A task without a recorded focus gets the default snapshot, so both handlers have a target to
// compare and to put on the card.
core::FocusSnapshot target_of(const core::HelpMeDoTask& task) {
  return task.focus.value_or(core::FocusSnapshot::default_snapshot());
}

}  // namespace

boost::asio::awaitable<void> AppRuntime::handle(core::worker::HelpMeDoCompleted command) {
  co_await handle_help_me_do_completed(std::move(command));
}

boost::asio::awaitable<void> AppRuntime::handle(core::worker::HelpMeDoFailed command) {
  co_await handle_help_me_do_failed(std::move(command));
}

// The work never suspends; the lone co_return makes this overload a coroutine, which its awaitable
// return type requires.
boost::asio::awaitable<void> AppRuntime::handle(core::user::PrepareAgentInsert command) {
  handle_prepare_agent_insert(std::move(command.task_id), std::move(command.text));
  co_return;
}

// The counters are read when the event is built, so a caller has to change the task first and emit
// afterwards, or the list shows the old numbers.
void AppRuntime::emit_task_upsert(const core::HelpMeDoTask& task) const {
  emit_event("help_me_do_task_upsert",
             HelpMeDoTaskUpsertPayload{core::SafeHelpMeDoTask::from(task), help_me_do_tasks_->counters()});
}

// Extracting takes the guard out of the map, so it can be used once: a second call for the same
// task gets nullopt and its text goes on without a guard.
std::optional<core::ReplaceSelectionGuard> AppRuntime::take_replace_guard(const std::string& task_id) {
  auto stored = replace_guards_.extract(task_id);
  if (!stored) {
    return std::nullopt;
  }
  return std::move(stored.mapped());
}

// The task id and the target change places between this signature and the general card call below,
// which takes the target first. Keep that in mind when adding an argument.
void AppRuntime::show_help_me_do_result_card_with_replace_guard(std::string text, std::string provider,
                                                                std::string trace_id, std::string task_id,
                                                                core::FocusSnapshot target,
                                                                std::optional<std::string> context_source,
                                                                std::optional<core::ReplaceSelectionGuard> guard) {
  show_text_result_card_with_replace_guard(std::move(text), std::move(provider), std::move(trace_id), std::move(target),
                                           std::move(task_id), std::move(context_source), std::move(guard),
                                           /*keep_text_as_is=*/false, core::PressType::HelpMeDo);
}

// Returns true only once the text has been injected. On false nothing has been armed or marked as
// read, so the caller can still show the same text on the card.
boost::asio::awaitable<bool> AppRuntime::paste_help_me_do_text(std::string task_id, std::string text,
                                                              core::FocusSnapshot target, core::FocusSnapshot current) {
  // Counted here because text is moved away further down.
  const std::size_t chars = common::utf8::char_count(text);
  // Named before the await: g++ 12 destroys a braced temporary inside a co_await expression twice.
  core::InjectRequest request{.trace_id = std::string(), .text = text, .target = target};
  // Suspends until the pool has done the injection, so other work may run on the loop meanwhile.
  // The parameters are taken by value, which keeps them alive in this frame across the wait.
  const core::InjectOutcome outcome = co_await inject_on_pool(std::move(request), std::move(current));
  if (!outcome.injected()) {
    common::log::write("[runtime] HelpMeDo direct injection failed: text_len={}, use result-card fallback", chars);
    co_return false;
  }
  common::log::write("[runtime] HelpMeDo 独立注入完成: {} 字符", *outcome.injected_chars);
  // The request above holds copies of text and target, so both can be moved here, after their last
  // other use.
  post_insert_actions_->arm_insert(std::string(), std::move(text), std::move(target));
  // A pasted answer has already reached the user, so its task becomes read and the list is told.
  // When mark_read returns no task there is nothing to announce.
  if (std::optional<core::HelpMeDoTask> read = help_me_do_tasks_->mark_read(task_id)) {
    emit_task_upsert(*read);
  }
  co_return true;
}

// Runs in a fixed order: complete the diagnostics, settle the task's state, announce it, archive
// the text, then deliver it. The early returns for a missing or cancelled task come before
// anything is stored or shown.
boost::asio::awaitable<void> AppRuntime::handle_help_me_do_completed(core::worker::HelpMeDoCompleted result) {
  // A reference into result, which stays valid to the end because the code below moves only the
  // text and the provider out of it.
  const std::string& task_id = result.task_id;
  common::log::write("[runtime] HelpMeDoCompleted: task={}, provider={}, dur={}ms, text_len={}, needs_card={}", task_id,
                     result.provider, result.duration_ms, result.text.size(), result.needs_card);
  (void)help_me_do_tasks_->update_diagnostics_completion(
      task_id, core::HelpMeDoCompletion{.needs_card = result.needs_card,
                                        .execution_path = completion_path(help_me_do_tasks_->get(task_id), result.provider),
                                        .provider = result.provider,
                                        .model = result.model});
  // Has to be known before the task is marked, since it picks which of the two records is written.
  const bool selected_text = is_selected_text_task(help_me_do_tasks_->get(task_id));
  // Characters, not bytes: three Chinese characters count as 3 although they take 9 bytes in
  // UTF-8. The value is needed after result.text has been moved onto the card.
  const std::size_t chars = common::utf8::char_count(result.text);
  // The safe variant is given only the length, the provider, the model and the duration, so the
  // answer's text is not passed to the task list at all. The other variant copies the text,
  // because result.text is still needed for the archive and for delivery.
  const std::optional<core::HelpMeDoTask> task =
      selected_text ? help_me_do_tasks_->mark_succeeded_with_safe_result(
                          task_id, core::HelpMeDoSafeAnswer{chars, result.provider, result.model, result.duration_ms})
                    : help_me_do_tasks_->mark_succeeded(
                          task_id, core::HelpMeDoAnswer{result.text, result.provider, result.model, result.duration_ms});
  if (!task) {
    common::log::write("[runtime] HelpMeDo task not found; drop result task_id={}", task_id);
    // No card will claim the guard now, so it would stay in the map for good if it were not erased
    // here.
    replace_guards_.erase(task_id);
    co_return;
  }
  emit_task_upsert(*task);
  // Marking can hand back a task that is still cancelled, so the status is checked on the returned
  // task. The upsert has gone out by then, so the list shows the cancelled task while its answer
  // is dropped.
  if (task->status == core::HelpMeDoTaskStatus::Cancelled) {
    common::log::write("[runtime] HelpMeDo completed but task was cancelled; drop result");
    replace_guards_.erase(task_id);
    co_return;
  }

  const core::FocusSnapshot target = target_of(*task);
  std::optional<std::string> label = help_me_do::source_kind_to_label(task->source_kind);
  if (selected_text) {
    common::log::write("[runtime] HelpMeDo: selected-text result skips recent full-text storage, text_len={}", chars);
  } else {
    // Stored before delivery, so the answer is kept even when the paste fails or the focus has
    // moved. Text, provider and label are only moved later, in the card calls.
    persist_text_result_archive(task_id, task->trace_id, core::PressType::HelpMeDo, target, task->instruction,
                                result.text, result.provider, std::string(kCompletedResult));
    store_recent_text_result(task_id, task->trace_id, task->instruction, result.text, result.provider, label);
  }

  // Because selected_text alone forces the card, everything below this branch handles answers
  // without a selection, and the later card calls pass no guard.
  if (help_me_do::answer_delivery(result.needs_card, chars, selected_text) == help_me_do::AnswerDelivery::ResultCard) {
    common::log::write("[runtime] HelpMeDo show result card: needs_card={}, selected_text={}, text_chars={}, threshold={}",
                       result.needs_card, selected_text, chars, help_me_do::kCardThresholdChars);
    // Taken only when a card is about to carry it. A selection that was no replace candidate has
    // no stored guard, and the card then appears without one.
    std::optional<core::ReplaceSelectionGuard> guard = selected_text ? take_replace_guard(task_id) : std::nullopt;
    show_help_me_do_result_card_with_replace_guard(std::move(result.text), std::move(result.provider), task->trace_id,
                                                   task_id, target, std::move(label), std::move(guard));
    co_return;
  }
  // Read at this moment and not when the task began: the user may have switched applications while
  // the answer was being made.
  const core::FocusSnapshot current = co_await capture_focus_or_empty();
  if (!core::focus_matches(target, current)) {
    common::log::write("[runtime] HelpMeDo focus mismatch: target={}, current={}; show result card",
                       target.app_executable, current.app_executable);
    show_help_me_do_result_card_with_replace_guard(std::move(result.text), std::move(result.provider), task->trace_id,
                                                   task_id, target, std::move(label), std::nullopt);
    co_return;
  }
  common::log::write("[runtime] HelpMeDo focus matched; try direct injection");
  // The text is copied into the call and not moved, because the card below needs it when the paste
  // returns false.
  if (co_await paste_help_me_do_text(task_id, result.text, target, current)) {
    co_return;
  }
  common::log::write("[runtime] HelpMeDo direct injection failed; show result card");
  show_help_me_do_result_card_with_replace_guard(std::move(result.text), std::move(result.provider), task->trace_id,
                                                 task_id, target, std::move(label), std::nullopt);
}

// Follows the completed handler step by step with the fallback text in place of an answer, but has
// a single card call at the end that every unsuccessful paste falls through to.
boost::asio::awaitable<void> AppRuntime::handle_help_me_do_failed(core::worker::HelpMeDoFailed result) {
  const std::string& task_id = result.task_id;
  common::log::write("[runtime] HelpMeDoFailed: task={}, code={}, message_len={}", task_id, result.code,
                     common::utf8::char_count(result.message));
  const bool selected_text = is_selected_text_task(help_me_do_tasks_->get(task_id));
  const std::size_t chars = common::utf8::char_count(result.fallback_text);
  // Moved in both branches below, which is fine because the conditional expression evaluates just
  // one of them.
  core::HelpMeDoFailure failure{result.code, result.message};
  const std::optional<core::HelpMeDoTask> task =
      selected_text ? help_me_do_tasks_->mark_failed_with_safe_fallback(
                          task_id, core::HelpMeDoSafeFallback{chars, std::move(failure)})
                    : help_me_do_tasks_->mark_failed_with_fallback(
                          task_id, core::HelpMeDoFallback{result.fallback_text, std::move(failure)});
  if (!task) {
    common::log::write("[runtime] HelpMeDo failed task not found; drop result task_id={}", task_id);
    // As for a completed task, a guard that no card will take must not remain in the map.
    replace_guards_.erase(task_id);
    co_return;
  }
  emit_task_upsert(*task);
  if (task->status == core::HelpMeDoTaskStatus::Cancelled) {
    common::log::write("[runtime] HelpMeDo failed but task was cancelled; drop result");
    replace_guards_.erase(task_id);
    co_return;
  }

  const core::FocusSnapshot target = target_of(*task);
  std::optional<std::string> label = help_me_do::source_kind_to_label(task->source_kind);
  // The text is the user's own and no service wrote it, so archive, recent results and card name
  // this word as the provider.
  const std::string provider(kFallbackProvider);
  if (selected_text) {
    common::log::write("[runtime] HelpMeDoFailed: selected-text fallback skips recent full-text storage, text_len={}",
                       chars);
  } else {
    persist_text_result_archive(task_id, task->trace_id, core::PressType::HelpMeDo, target, task->instruction,
                                result.fallback_text, provider, std::string(kFailedFallbackResult));
    store_recent_text_result(task_id, task->trace_id, task->instruction, result.fallback_text, provider, label);
  }

  // A failure carries no wish for a card, so only length and selection decide: 120 characters
  // without a selection may be pasted, 301 go to the card, and so does a selection's fallback of
  // any length.
  if (help_me_do::answer_delivery(/*card_asked=*/false, chars, selected_text) ==
      help_me_do::AnswerDelivery::PasteWhenFocused) {
    const core::FocusSnapshot current = co_await capture_focus_or_empty();
    if (!core::focus_matches(target, current)) {
      common::log::write("[runtime] HelpMeDo failed fallback focus mismatch; show result card");
    } else {
      common::log::write("[runtime] HelpMeDo failed fallback focus matched; try direct injection");
      // Leaving here is the one way past the card at the end; a false result continues to it with
      // the fallback text still intact.
      if (co_await paste_help_me_do_text(task_id, result.fallback_text, target, current)) {
        co_return;
      }
      common::log::write("[runtime] HelpMeDo failed fallback direct injection failed; show result card");
    }
  }
  // A selected-text task always arrives here, because its delivery is never a paste, so its guard
  // is always taken out of the map.
  std::optional<core::ReplaceSelectionGuard> guard = selected_text ? take_replace_guard(task_id) : std::nullopt;
  show_help_me_do_result_card_with_replace_guard(std::move(result.fallback_text), provider, task->trace_id, task_id,
                                                 target, std::move(label), std::move(guard));
}

// Pastes nothing itself: it stores the text as the waiting insert, which a later action can use.
// The checks all come before the guard is taken, so a refused call leaves the guard in place for
// the next one.
void AppRuntime::handle_prepare_agent_insert(std::string task_id, std::string text) {
  // Text of nothing but whitespace becomes empty here and is refused, which leaves an earlier
  // waiting insert untouched.
  const std::string trimmed(common::utf8::trim(text));
  if (trimmed.empty()) {
    common::log::write("[runtime] prepare_agent_insert: empty text for task={}, skipping prime", task_id);
    return;
  }
  const std::optional<core::HelpMeDoTask> task = help_me_do_tasks_->get(task_id);
  if (!task) {
    common::log::write("[runtime] prepare_agent_insert: task not found: {}", task_id);
    return;
  }
  // Unlike the two handlers, this does not fall back to the default snapshot: a waiting insert has
  // to know the application it is meant for.
  if (!task->focus) {
    common::log::write("[runtime] prepare_agent_insert: task {} has no target_focus, skipping prime", task_id);
    return;
  }
  // Counted on the trimmed text, so the event, the read model and the log all report the length
  // that would be inserted.
  const std::uint64_t chars = common::utf8::char_count(trimmed);
  core::WaitingInsertPayload payload{.trace_id = task->trace_id,
                                     .text = trimmed,
                                     .focus = *task->focus,
                                     .created_at = environment_.clock.steady_now(),
                                     .press_type = core::PressType::HelpMeDo};
  // The guard leaves the map together with the payload. Preparing the same task a second time
  // therefore stores a plain insert, unless a new guard was put in between.
  if (std::optional<core::ReplaceSelectionGuard> guard = take_replace_guard(task_id)) {
    waiting_insert_->replace_with_selection_guard(std::move(payload), std::move(*guard));
  } else {
    waiting_insert_->replace(std::move(payload));
  }
  // Announced after the insert has been stored, so a listener that reacts at once finds it there.
  emit_event("waiting_insert_changed", WaitingInsertChangedPayload{true, chars, std::string(kAgentInsertSurface)});
  update_read_model(read_model_change::PendingInsertSet{chars});
  common::log::write("[runtime] prepare_agent_insert: primed waiting_insert_manager for task={}, text_chars={}", task_id,
                     chars);
}

}  // namespace talvoro::app
