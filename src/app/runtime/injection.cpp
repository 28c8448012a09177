// Injection and the end of a task: the final text fitted to the text around the caret, pasted into the
// application that had the focus when recording started (or shown on the result card when it is too
// long or cannot be pasted), then the send-or-undo window and the "success" archive; and the end of a
// task without an insert.

#include <chrono>
#include <utility>
#include <variant>

#include "app/read_model/event_payloads.hpp"
#include "app/runtime/app_runtime.hpp"
#include "common/utf8.hpp"
#include "core/async_runtime/run_blocking.hpp"
#include "core/injector/focus_rules.hpp"
#include "core/inject_context_cache/sensitive_window.hpp"

namespace talvoro::app {
namespace {

namespace effect = core::side_effect;

// Texts of more characters than this go to the result card instead of being pasted.
constexpr std::size_t kLongTextThreshold = 1199;
// Below this a fragment's kept punctuation is not worth a log line.
constexpr std::size_t kFragmentSkipLogMinChars = 23;

// Handed to the result card as its provider, these tell why the text was not pasted: the first for
// a text over the length limit, the second for a paste that did not go through.
constexpr std::string_view kLongTextProvider = "long_text";
constexpr std::string_view kInjectFallbackProvider = "inject_fallback";

// Used for log lines only; an absent text and an empty one both show as 0.
std::size_t chars_of(const std::optional<std::string>& text) { return text ? common::utf8::char_count(*text) : 0; }

// The view points into the optional's own string, so that optional must outlive it.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

}  // namespace

// If the lock gives no guard, the new cache is discarded and the old one stays in place.
void AppRuntime::set_inject_context_cache(std::unique_ptr<core::InjectContextCache> cache) {
  if (auto guard = inject_context_cache_.lock()) {
    **guard = std::move(cache);
  }
}

// Fits the text to its surroundings, then sorts out what must not be pasted: a blank text fails
// the task, an overlong one goes to the card. Only then is the focus read and the paste made, and
// the outcome decides between the card and the undo window.
boost::asio::awaitable<void> AppRuntime::handle_inject_and_complete(std::string text) {
  // What the later steps need is copied out of the task now, since the task may change or end
  // while this coroutine is suspended. Without a task the paste still goes ahead, with the default
  // focus and an empty trace id.
  const core::TaskContext* task = coordinator_.current();
  const core::FocusSnapshot target = task ? task->focus : core::FocusSnapshot::default_snapshot();
  const std::string trace_id = task ? task->trace_id : std::string{};
  const std::optional<std::string> after = task ? task->cursor_after_text : std::nullopt;

  std::optional<std::string> before = task ? task->cursor_before_text : std::nullopt;
  // The cache is asked only when the task has no text at all from before the caret; an empty
  // string that is present counts as known and is kept.
  if (!before) {
    if (auto cache = inject_context_cache_.lock()) {
      before = (**cache)->get(target.app_name, target.window_title);
    }
  }

  // Each step works on the result of the one before: head overlap, tail overlap, boundaries, then
  // final punctuation. Without the helper the text goes on unchanged. The log lines compare
  // character counts, so an edit that keeps the count leaves no trace.
  if (const auto& overlap = text_.overlap) {
    if (before) {
      const std::size_t original = common::utf8::char_count(text);
      text = overlap->trim_overlap(*before, text);
      if (const std::size_t deduped = common::utf8::char_count(text); deduped != original) {
        common::log::write("[runtime] overlap head dedup: before_len={}cp, original_len={}cp, deduped_len={}cp",
                           chars_of(before), original, deduped);
      }
    }
    if (after) {
      const std::size_t original = common::utf8::char_count(text);
      text = overlap->trim_tail_overlap(text, *after);
      if (const std::size_t trimmed = common::utf8::char_count(text); trimmed != original) {
        common::log::write("[runtime] overlap tail dedup: after_len={}cp, before_dedup_len={}cp, final_len={}cp",
                           chars_of(after), original, trimmed);
      }
    }
    const std::size_t input = common::utf8::char_count(text);
    text = overlap->polish_context_boundaries(view_of(before), text, view_of(after));
    if (const std::size_t output = common::utf8::char_count(text); output != input) {
      common::log::write("[runtime] context boundary polish: before_len={}cp, after_len={}cp, input_len={}cp, "
                         "output_len={}cp",
                         chars_of(before), chars_of(after), input, output);
    }
    // Text after the caret that is not blank means the insert lands in the middle of something.
    // With nothing or only blanks after the caret, the text counts as the end, and its closing
    // punctuation is judged that way.
    const bool insert_fragment = after && !common::utf8::trim(*after).empty();
    const std::size_t unpolished = common::utf8::char_count(text);
    text = overlap->polish_terminal_punctuation_for_injection(text, insert_fragment);
    if (const std::size_t polished = common::utf8::char_count(text); polished != unpolished) {
      common::log::write("[runtime] terminal punctuation polish: input_len={}cp, output_len={}cp", unpolished,
                         polished);
    } else if (insert_fragment && unpolished > kFragmentSkipLogMinChars) {
      // Reached only when the count did not change and the text has at least 24 characters, as the
      // limit itself is excluded.
      common::log::write("[runtime] terminal punctuation skip: reason=insert_fragment input_len={}cp "
                         "cursor_after_len={}cp",
                         unpolished, chars_of(after));
    }
  }

  // Nothing worth pasting is left (the trims ate it, or a rewrite fallback was blank): pasting it
  // would be archived as a success with no text, and open an undo window for nothing.
  if (common::utf8::trim(text).empty()) {
    common::log::write("[runtime] text to insert is blank; nothing pasted (trace={})", trace_id);
    // This fails the task instead of completing it, so none of the steps after a paste run.
    end_task_with_empty_text();
    co_return;
  }

  const std::size_t text_chars = common::utf8::char_count(text);
  // Measured after the trims, and the limit itself still pastes: 1199 characters go to the
  // application, 1200 to the card.
  if (text_chars > kLongTextThreshold) {
    common::log::write("[runtime] long text result card: text_chars={} threshold={}", text_chars, kLongTextThreshold);
    complete_to_result_card(std::move(text), core::archive_result::kLongTextToResultCard, kLongTextProvider);
    co_return;
  }

  // Stamped before the focus is read, so the span up to inject_end_at covers the focus read and
  // the wait for the pool as well as the paste.
  if (core::TaskContext* current = coordinator_.current()) {
    current->inject_start_at = common::now_iso(environment_.clock);
  }
  // The focus at the time of pasting, kept apart from `target`, which dates from the task; the
  // injector is given both. The request takes a copy of the text because the card, the cache and
  // the undo window may still need it.
  core::FocusSnapshot frontmost = co_await capture_focus_or_empty();
  // Named: g++ 12 destroys an aggregate temporary handed to a coroutine twice.
  core::InjectRequest request{trace_id, text, target};
  const core::InjectOutcome outcome = co_await inject_on_pool(std::move(request), std::move(frontmost));
  // The coordinator is asked again because the task may have changed during the awaits above.
  if (core::TaskContext* current = coordinator_.current()) {
    current->inject_end_at = common::now_iso(environment_.clock);
  }

  if (!outcome.injected()) {
    common::log::write("[runtime] injection focus lost; show result card fallback (text_chars={})", text_chars);
    complete_to_result_card(std::move(text), core::archive_result::kInjectFallbackResultCard, kInjectFallbackProvider);
    co_return;
  }

  // Stored only after a confirmed paste, under the same application and window that the lookup
  // above uses, so a later dictation there can be trimmed against it.
  if (auto cache = inject_context_cache_.lock()) {
    (**cache)->push(target.app_name, target.window_title, text);
  }
  // Reading injected_chars relies on the injected() check above. True means the undo window was
  // opened and the user wants the text sent on completion.
  if (settle_injected(std::move(text), static_cast<std::size_t>(*outcome.injected_chars), "[runtime] inject failed")) {
    co_await handle_send_action();
  }
}

// Tells the coordinator about the paste and carries out the effect it answers with. Returns true
// only when an undo window was started and sending on completion is switched on.
bool AppRuntime::settle_injected(std::string text, std::size_t chars, std::string_view failure_log) {
  // The command gets a copy of the text, since the undo window needs it afterwards. No answer
  // means there is nothing to carry out, and the timers are left alone.
  std::optional<core::SideEffect> answer = coordinator_.handle_command(core::worker::Injected{text, chars});
  if (!answer) {
    return false;
  }
  if (std::holds_alternative<effect::StartUndoWindow>(*answer)) {
    return start_undo_window_with_text(std::move(text));
  }
  if (std::holds_alternative<effect::CompleteTask>(*answer)) {
    handle_task_completed();
  } else if (auto* failure = std::get_if<effect::FailTask>(&*answer)) {
    // Logged first, because the code and message are moved out below when there is an archive. The
    // timers are cleaned up with or without one.
    common::log::write("{}: {}: {}", failure_log, failure->code, failure->message);
    if (failure->archive) {
      record_error_and_persist(std::move(failure->code), std::move(failure->message), std::move(*failure->archive));
    }
    cleanup_trigger_timers();
  }
  return false;
}

// The order matters: the duration is set before the archive is built, the archive is built while
// the task still exists, and the trace id is copied before the drop because the idle event needs
// it.
void AppRuntime::archive_ended_task(std::string_view result) {
  core::TaskContext* task = coordinator_.current();
  const std::string trace_id = task ? task->trace_id : std::string{};
  if (task != nullptr) {
    // Taken from the steady clock, so a change of the wall clock cannot distort it. The cast cuts
    // off fractions: 2500.9 ms is stored as 2500.
    task->duration_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(environment_.clock.steady_now() - task->started_at)
            .count());
  }
  // The history status is success even when the text only reached the card; `result` is what tells
  // such endings apart.
  std::optional<core::TaskArchive> archive = coordinator_.build_archive(result, core::HistoryStatus::Success);
  coordinator_.drop_task();
  if (archive) {
    persist_archive(std::move(*archive));
  }
  // Sent whether or not there was an archive, so the pages return to idle in both cases.
  emit_event("task_state_changed", TaskStatePayload{"idle", trace_id, std::nullopt, std::nullopt});
  update_read_model(read_model_change::ToIdle{});
}

void AppRuntime::complete_to_result_card(std::string text, std::string_view result, std::string_view provider) {
  // Everything the card needs is copied here, because archive_ended_task drops the task before the
  // card is shown.
  core::TaskContext* task = coordinator_.current();
  const core::FocusSnapshot focus = task ? task->focus : core::FocusSnapshot::default_snapshot();
  const std::string trace_id = task ? task->trace_id : std::string{};
  const core::PressType press_type = task ? task->press_type : core::PressType::Short;
  if (task != nullptr) {
    // Set before archiving, so that the task holds the final text when its archive is built.
    task->final_text = text;
  }
  archive_ended_task(result);
  show_text_result_card_with_replace_guard(std::move(text), std::string(provider), trace_id, focus, std::nullopt,
                                           std::nullopt, std::nullopt, false, press_type);
  cleanup_trigger_timers();
}

boost::asio::awaitable<void> AppRuntime::handle_start_undo_window_with_text(std::string text) {
  // The same rule as after a direct paste: the send action runs only once the window has been set
  // up and the preference asks for it.
  if (start_undo_window_with_text(std::move(text))) {
    co_await handle_send_action();
  }
}

// Arms the undo, completes and archives the task, then hands the insert to the dictionary tracker.
// The return value tells the caller whether to send the text; this method does not send it itself.
bool AppRuntime::start_undo_window_with_text(std::string text) {
  // The tracker runs after complete_task, so the task's details are copied here first. Without a
  // current task this stays empty and neither the undo nor the tracker is told of the insert.
  struct InsertRecord {
    std::string trace_id;
    core::FocusSnapshot focus;
    std::optional<std::string> before;
    std::optional<std::string> after;
  };
  std::optional<InsertRecord> insert;
  if (const core::TaskContext* task = coordinator_.current()) {
    insert = InsertRecord{task->trace_id, task->focus, task->cursor_before_text, task->cursor_after_text};
    // Armed while the task is still current, as its trace id and focus are read straight from it.
    post_insert_actions_->arm_insert(task->trace_id, text, task->focus);
  }
  if (std::optional<core::TaskArchive> archive = coordinator_.complete_task()) {
    persist_archive(std::move(*archive));
  }
  if (insert) {
    // The last use of the text, so it can be moved; the arming above still needed it whole.
    auto_dict_tracker_.record_injection(std::move(insert->trace_id), std::move(insert->focus), std::move(text),
                                        std::move(insert->before), std::move(insert->after));
  }
  cleanup_trigger_timers();
  // Read now and not at the start of the task, so a change of the preference during the dictation
  // already counts.
  return preferences_->current().send_on_completion;
}

void AppRuntime::handle_task_completed() {
  // The archive is optional, but the releases below run either way.
  if (std::optional<core::TaskArchive> archive = coordinator_.complete_task()) {
    persist_archive(std::move(*archive));
  }
  // A task ended while it was still recording (a cancel): the microphone must not stay open, and no
  // streaming task may run on for a result nobody waits for.
  release_active_recording();
  stop_audio_ducking();
  cleanup_trigger_timers();
}

void AppRuntime::end_task_with_empty_text() {
  constexpr std::string_view kEmptyTextCode = "ERR_ASR_004";
  constexpr std::string_view kEmptyTextMessage = "cleaned text is empty";
  // The coordinator gets the code first and supplies the archive to pass on. If it returns none,
  // nothing more happens here.
  if (std::optional<core::TaskArchive> archive = coordinator_.fail_task(kEmptyTextCode)) {
    silently_return_to_idle(std::string(kEmptyTextCode), std::string(kEmptyTextMessage), std::move(archive));
  }
}

// Runs the paste on the blocking pool, so a slow target application does not hold up the thread
// that runs this coroutine.
boost::asio::awaitable<core::InjectOutcome> AppRuntime::inject_on_pool(core::InjectRequest request,
                                                                       core::FocusSnapshot current) {
  // The caller gets a default outcome and handles it like any other, so a missing injector needs
  // no separate path there.
  if (!insert_.injector) {
    common::log::write("[runtime] no injector: nothing pasted (trace={})", request.trace_id);
    co_return core::InjectOutcome{};
  }
  // The callable owns the request and focus and holds its own copy of the injector pointer, so the
  // work on the pool does not reach back into the runtime.
  auto paste = [injector = insert_.injector, request = std::move(request), current = std::move(current)] {
    return injector->inject(request, current);
  };
  core::InjectOutcome outcome =
      co_await core::async_runtime::run_blocking(environment_.async_runtime, std::move(paste));
  co_return outcome;
}

// False stands for a missing clipboard as well as a failed write; a caller cannot tell the two
// apart.
boost::asio::awaitable<bool> AppRuntime::write_clipboard_text(std::string text) {
  if (!insert_.clipboard) {
    co_return false;
  }
  auto write = [clipboard = insert_.clipboard, text = std::move(text)] { return clipboard->write_text(text); };
  const bool written =
      co_await core::async_runtime::run_blocking(environment_.async_runtime, std::move(write));
  co_return written;
}

// The snapshot is taken by value, so it lives in this coroutine's frame and does not depend on the
// task still being there.
boost::asio::awaitable<bool> AppRuntime::focus_still_matches_for_snapshot(core::FocusSnapshot snapshot) {
  auto_dict::FieldReads reads = auto_dict_field_reads();
  co_return co_await auto_dict::focus_still_matches_for_snapshot(std::move(reads), std::move(snapshot));
}

}  // namespace talvoro::app
