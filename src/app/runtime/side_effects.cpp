// Side-effect execution: what the runtime does with the task coordinator's answer to a command. The
// coordinator has already moved the task; here the pages and the read model are told, and the work the
// effect asks for runs or starts. A failed task and a long-organize result card end here.

#include <chrono>
#include <utility>
#include <variant>

#include "app/runtime/app_runtime.hpp"
#include "app/runtime/asr_error_classes.hpp"
#include "common/enum_words.hpp"
#include "common/utf8.hpp"
#include "core/organizer/rewrite_response.hpp"

namespace talvoro::app {
namespace {

namespace effect = core::side_effect;

// Serves as both the kind and the context source of the result card.
constexpr std::string_view kLongOrganizeKind = "long_organize";

std::optional<std::string> press_type_word(std::optional<core::PressType> press_type) {
  if (!press_type) {
    return std::nullopt;
  }
  return std::string(common::to_word(*press_type));
}

}  // namespace

// Runs the one branch that matches the effect. The effect is taken by value, so it lives in the
// coroutine frame and the pointers from get_if stay valid across each co_await. Where a branch
// announces a state, it does so before starting the work, so the pages show the new state while
// the pipeline is still running.
boost::asio::awaitable<void> AppRuntime::execute_side_effect(std::optional<core::SideEffect> side_effect) {
  if (!side_effect) {
    co_return;
  }
  core::SideEffect& next = *side_effect;
  if (std::holds_alternative<effect::StartRecording>(next)) {
    co_await start_recording_with_press_type(core::PressType::Short, RecordingStartSource::main_key);
  } else if (std::holds_alternative<effect::StopRecording>(next)) {
    co_await handle_stop_recording();
  } else if (std::holds_alternative<effect::Noop>(next)) {
    // nothing to do
  } else if (auto* short_press = std::get_if<effect::RunShortPressPipeline>(&next)) {
    context_baseline_.reset();
    announce_state("injecting", std::nullopt);
    update_read_model(read_model_change::ToInjecting{});
    co_await handle_short_press_pipeline(std::move(short_press->text));
  } else if (auto* long_press = std::get_if<effect::RunLongPressPipeline>(&next)) {
    context_baseline_.reset();
    // Fetched before the pipeline is awaited, so the handler works with the route as it stood when
    // the effect was executed.
    core::RouteDecision route = current_route();
    announce_state("organizing", core::PressType::Long);
    update_read_model(read_model_change::ToOrganizing{});
    co_await handle_long_press_pipeline(std::move(long_press->text), route);
  } else if (auto* help_me_do = std::get_if<effect::RunHelpMeDoPipeline>(&next)) {
    // Unlike the short, long and translation branches, this one leaves context_baseline_ as it is.
    announce_state("organizing", core::PressType::HelpMeDo);
    update_read_model(read_model_change::ToOrganizing{});
    co_await handle_help_me_do_pipeline(std::move(help_me_do->text));
  } else if (auto* translation = std::get_if<effect::RunTranslationPipeline>(&next)) {
    context_baseline_.reset();
    announce_state("organizing", core::PressType::Translation);
    update_read_model(read_model_change::ToOrganizing{});
    co_await handle_translation_pipeline(std::move(translation->text),
                                         std::move(translation->translation_source_language),
                                         std::move(translation->translation_destination));
  } else if (auto* inject = std::get_if<effect::RunInject>(&next)) {
    announce_state("injecting", std::nullopt);
    update_read_model(read_model_change::ToInjecting{});
    co_await handle_inject_and_complete(std::move(inject->text));
  } else if (auto* card = std::get_if<effect::ShowLongOrganizeResultCard>(&next)) {
    // The injecting state is brief: the call below does not suspend, and when it shows the card it
    // ends the task and announces idle itself.
    announce_state("injecting", std::nullopt);
    update_read_model(read_model_change::ToInjecting{});
    show_long_organize_result_card(std::move(*card));
  } else if (std::holds_alternative<effect::StartUndoWindow>(next)) {
    const core::TaskContext* task = coordinator_.current();
    // The text is copied out before the co_await, so the task pointer is not used after a
    // suspension. Without a current task or a final text the undo window starts with an empty
    // string.
    std::string text = task && task->final_text ? *task->final_text : std::string{};
    co_await handle_start_undo_window_with_text(std::move(text));
  } else if (std::holds_alternative<effect::RunUndo>(next)) {
    co_await handle_undo();
  } else if (auto* waiting = std::get_if<effect::EnterWaitingInsert>(&next)) {
    // The new payload takes the place of the old one, and the guards and the pending card are
    // dropped in the same step so none from an earlier text remain beside it.
    waiting_insert_->replace(std::move(waiting->payload));
    replace_guards_.clear();
    pending_result_card_.reset();
  } else if (auto* inject_and_complete = std::get_if<effect::InjectAndComplete>(&next)) {
    // Same handler as RunInject, but no "injecting" state is announced first.
    co_await handle_inject_and_complete(std::move(inject_and_complete->text));
  } else if (std::holds_alternative<effect::CompleteTask>(next)) {
    context_baseline_.reset();
    handle_task_completed();
  } else if (auto* failure = std::get_if<effect::FailTask>(&next)) {
    fail_task_path(std::move(*failure));
  }
}

// Sends a state with the trace id of the current task, or an empty id when there is none. Call it
// while the task is still current if the pages are to match the state to its trace.
void AppRuntime::announce_state(std::string_view state, std::optional<core::PressType> press_type) {
  const core::TaskContext* task = coordinator_.current();
  emit_event("task_state_changed", TaskStatePayload{std::string(state), task ? task->trace_id : std::string{},
                                                    std::nullopt, press_type_word(press_type)});
}

// Ends a failure in one of three ways: quietly for no-speech codes, with an archive when the
// coordinator supplied one, or with a notice and an error record alone. The clean-up at the end is
// common to all three.
void AppRuntime::fail_task_path(core::side_effect::FailTask failure) {
  context_baseline_.reset();
  // Tested before the archive, so a no-speech code stays silent whether or not a task was current.
  // The error is still recorded, but no notice goes out.
  if (is_silent_no_speech_code(failure.code)) {
    common::log::write("[runtime] no-speech/mic, silent idle: {}", failure.code);
    silently_return_to_idle(std::move(failure.code), std::move(failure.message), std::move(failure.archive));
  } else if (failure.archive) {
    // Logged first because the next statement moves code and message away.
    common::log::write("[runtime] task failed: {} {}", failure.code, failure.message);
    record_error_and_persist(std::move(failure.code), std::move(failure.message), std::move(*failure.archive));
  } else {
    // No task was current: nothing to archive, but the user still hears of it and the error is logged.
    common::log::write("[runtime] task failed: {} {}", failure.code, failure.message);
    // The event and the read model take copies; only record_runtime_error, the last user, may move
    // the strings.
    emit_event("error_notice", ErrorNoticePayload{failure.code, failure.message});
    emit_event("task_state_changed", TaskStatePayload{"idle", std::string{}, std::nullopt, std::nullopt});
    update_read_model(read_model_change::Failed{failure.code, failure.message});
    record_runtime_error(std::move(failure.code), std::move(failure.message), std::nullopt, std::nullopt);
    cleanup_trigger_timers();
  }
  // Whatever path: a recording still running ends with its streaming task, and ducking with the task.
  release_active_recording();
  // The silent and archived paths have already stopped ducking through their own helpers, so this
  // call has to be harmless when repeated.
  stop_audio_ducking();
}

// Turns a finished long organize into a card. The task is archived and dropped first, then the
// text is parked as a waiting insert and the card is sent, so the result no longer depends on a
// current task.
void AppRuntime::show_long_organize_result_card(core::side_effect::ShowLongOrganizeResultCard card) {
  const std::string body(common::utf8::trim(card.text));
  if (body.empty()) {
    common::log::write("[runtime] long organize result-card skipped: empty body");
    // Nothing to show or paste: the task would otherwise stay current in Injecting and refuse every
    // later start, so it fails as an empty rewrite reply does.
    if (std::optional<core::TaskArchive> archive = coordinator_.fail_task(core::organizer::kEmptyReplyCode)) {
      // Runs only if the coordinator returned an archive; otherwise there is no task to report on
      // and the function just returns.
      record_error_and_persist(std::string(core::organizer::kEmptyReplyCode),
                               std::string(core::organizer::kEmptyReplyMessage), std::move(*archive));
    }
    return;
  }
  core::TaskContext* task = coordinator_.current();
  if (task == nullptr) {
    common::log::write("[runtime] long organize result-card skipped: no active task");
    return;
  }
  // Copies, because drop_task below ends the task that the pointer refers to while these values
  // are still needed for the waiting insert and the card.
  const std::string trace_id = task->trace_id;
  const std::string task_id = task->task_id;
  const core::FocusSnapshot focus = task->focus;
  const core::PressType press_type = task->press_type;

  // Text and duration are put on the task before build_archive runs, and the task is dropped only
  // after that; in another order the archive could not take them from it.
  task->final_text = body;
  // Measured on the steady clock, so a change of the wall clock cannot distort it. The cast
  // truncates: 2500.9 ms is stored as 2500.
  task->duration_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(environment_.clock.steady_now() - task->started_at)
          .count());
  std::optional<core::TaskArchive> archive =
      coordinator_.build_archive(core::archive_result::kLongOrganizeResultCard, core::HistoryStatus::Success);
  coordinator_.drop_task();
  // Without an archive nothing is persisted, but the card is still shown.
  if (archive) {
    persist_archive(std::move(*archive));
  }
  // Sent whether or not an archive was persisted, so the pages leave "injecting" in both cases.
  emit_event("task_state_changed", TaskStatePayload{"idle", trace_id, std::nullopt, std::nullopt});
  update_read_model(read_model_change::ToIdle{});

  waiting_insert_->replace(core::WaitingInsertPayload{.trace_id = trace_id,
                                                      .text = body,
                                                      .focus = focus,
                                                      .created_at = environment_.clock.steady_now(),
                                                      .press_type = press_type});
  // Stored in the member before it is sent, so the payload is still held if delivery fails. The
  // body is copied, not moved, because its length is needed further down.
  pending_result_card_ = ResultCardShowPayload{.kind = std::string(kLongOrganizeKind),
                                               .trace_id = trace_id,
                                               .text = body,
                                               .provider = std::move(card.provider),
                                               .press_type = std::string(common::to_word(press_type)),
                                               .task_id = task_id,
                                               .context_source = std::string(kLongOrganizeKind),
                                               .can_replace_selection = false,
                                               .result_card = std::move(card.result_card)};
  // A false return means the card did not take the payload; its text is then handed on to be kept.
  if (!emit_result_card_show_to_result_card(*pending_result_card_)) {
    keep_undelivered_card_text(*pending_result_card_, press_type);
  }

  // Characters, not bytes: 300 ideographs count as 300 although they take 900 bytes in UTF-8.
  const std::uint64_t body_chars = common::utf8::char_count(body);
  emit_event("waiting_insert_changed", WaitingInsertChangedPayload{true, body_chars, "result_card"});
  update_read_model(read_model_change::PendingInsertSet{body_chars});
  cleanup_trigger_timers();
  // Read from the stored payload because card.result_card was moved into it. The calls since then
  // must therefore leave pending_result_card_ set. A card without a structured result logs 0.
  const std::size_t outline_n = pending_result_card_->result_card ? pending_result_card_->result_card->outline.size() : 0;
  common::log::write("[runtime] long_organize result card shown: body_chars={}, outline_n={}", body_chars, outline_n);
}

}  // namespace talvoro::app
