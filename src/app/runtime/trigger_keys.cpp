// The gesture layer of the runtime: the main trigger key (toggle, hold upgrade, resuming a waiting
// insert), the third key (held: translation; tapped: undo), the role captures of the key tap and the
// agent card, the busy hint, and the timers recording start arms. Every guard that fails is logged and
// changes nothing.

#include <chrono>
#include <utility>

#include "app/runtime/app_runtime.hpp"
#include "common/enum_words.hpp"
#include "common/utf8.hpp"

namespace talvoro::app {
namespace {

bool is_recording(const core::TaskContext* task) { return task != nullptr && task->state == core::TaskState::Recording; }

// A timer's command can arrive after its recording has ended and another has begun. Comparing the
// trace keeps an old timer from acting on the new recording.
bool is_recording_trace(const core::TaskContext* task, const std::string& trace_id) {
  return is_recording(task) && task->trace_id == trace_id;
}

}  // namespace

// --- dispatch ---

boost::asio::awaitable<void> AppRuntime::handle(core::user::MainKeyDown) { return handle_main_key_down(); }
boost::asio::awaitable<void> AppRuntime::handle(core::user::MainKeyUp) { return handle_main_key_up(); }
boost::asio::awaitable<void> AppRuntime::handle(core::user::ThirdKeyDown) { return handle_third_key_down(); }
boost::asio::awaitable<void> AppRuntime::handle(core::user::ThirdKeyUp) { return handle_third_key_up(); }
// The intent is handed over by value, so the inner awaitable can be returned directly, without
// keeping the command alive.
boost::asio::awaitable<void> AppRuntime::handle(core::user::RoleCaptureStart command) {
  return handle_role_capture_start(command.intent);
}
boost::asio::awaitable<void> AppRuntime::handle(core::user::RoleCaptureStop) { return handle_role_capture_stop(); }
boost::asio::awaitable<void> AppRuntime::handle(core::user::RoleCaptureCancel) { return handle_role_capture_cancel(); }
// The step itself is synchronous; co_return makes this a coroutine, so it fits the awaitable
// return type of the other handlers.
boost::asio::awaitable<void> AppRuntime::handle(core::user::RoleCaptureBusyHint) {
  handle_role_capture_busy_hint();
  co_return;
}
boost::asio::awaitable<void> AppRuntime::handle(core::internal::StartHoldThresholdElapsed command) {
  handle_hold_threshold_elapsed(command.trace_id);
  co_return;
}
boost::asio::awaitable<void> AppRuntime::handle(core::internal::ThirdKeyHoldThresholdElapsed command) {
  handle_third_key_hold_elapsed(command.trace_id);
  co_return;
}
boost::asio::awaitable<void> AppRuntime::handle(core::internal::RecordingTimeout command) {
  // Awaited here rather than returned: the inner coroutine takes the trace by reference, and the
  // command that owns it lives in this frame. Returning the awaitable would destroy the command
  // before the body runs.
  co_await handle_recording_timeout(command.trace_id);
}
boost::asio::awaitable<void> AppRuntime::handle(core::internal::EnableAudioDuckingDeferred command) {
  handle_enable_audio_ducking_deferred(command.trace_id);
  co_return;
}

// --- the main key ---

boost::asio::awaitable<void> AppRuntime::handle_main_key_down() {
  // Decides what a press means by the current state: with no task it resumes a waiting insert or
  // else starts a dictation, during a recording it stops it, and during any later state it does
  // nothing.
  if (main_key_down_) {
    co_return;  // auto-repeat of a key already held
  }
  // Set even when the press turns out to be ignored, and cleared by the key up.
  main_key_down_ = true;
  const core::TaskContext* task = coordinator_.current();
  if (task == nullptr) {
    // The waiting insert goes first: a press in its window pastes the kept text instead of
    // starting a recording.
    if (co_await resume_pending_insert_on_key_down()) {
      co_return;
    }
    // Looked up again because the resume attempt awaited a focus capture, and a task may have
    // begun meanwhile.
    if (coordinator_.current() == nullptr) {
      // A new dictation closes the send-or-undo window of the previous one.
      post_insert_actions_->clear();
      // Starts as Short; handle_hold_threshold_elapsed upgrades it if the key is still held.
      co_await start_recording_with_press_type(core::PressType::Short, RecordingStartSource::main_key);
    }
    co_return;
  }
  if (task->state == core::TaskState::Recording) {
    common::log::write("[runtime] P4-LongPress: second KeyDown, stop recording");
    co_await handle_stop_recording();
    co_return;
  }
  common::log::write("[runtime] main key down ignored: active non-recording task");
}

// Returns true when the press has been used up, even if the paste could not be started, and false
// when the caller may go on to start a recording.
boost::asio::awaitable<bool> AppRuntime::resume_pending_insert_on_key_down() {
  // Without a snapshot nothing shows the insert's window is in front again.
  const std::expected<core::FocusSnapshot, std::string> frontmost = co_await capture_focus();
  // A failed capture counts as the wrong window: the insert keeps waiting and the press is treated
  // as a normal one.
  if (!frontmost || !waiting_insert_->can_resume(*frontmost)) {
    co_return false;
  }
  // From here on the insert is no longer waiting: its guard is dropped, its payload is taken out,
  // and the card, the event and the read model follow, so the same text is not offered twice.
  waiting_insert_->clear_guard();
  std::optional<core::WaitingInsertPayload> pending = waiting_insert_->take_payload();
  if (!pending) {
    co_return false;
  }
  forget_pending_result_card();
  common::log::write("[runtime] resume pending insert trace={}, text_len={}", pending->trace_id,
                     common::utf8::char_count(pending->text));
  // Set before the paste is awaited, so the release that belongs to this press is swallowed by
  // handle_main_key_up.
  key_up_consumed_by_resume_ = true;
  announce_no_waiting_insert();
  update_read_model(read_model_change::PendingInsertCleared{});
  // Still true on failure: the payload is already taken, and the same press must not also start a
  // dictation.
  if (coordinator_.resume_task(pending->trace_id, pending->focus, pending->press_type) == nullptr) {
    common::log::write("[runtime] resume pending insert failed to rebuild task");
    co_return true;
  }
  co_await handle_inject_and_complete(std::move(pending->text));
  co_return true;
}

boost::asio::awaitable<void> AppRuntime::handle_main_key_up() {
  // Cleared before the early returns; otherwise the next press would be taken for auto-repeat and
  // ignored.
  main_key_down_ = false;
  if (key_up_consumed_by_resume_) {
    common::log::write("[runtime] main key up consumed after pending insert resume");
    key_up_consumed_by_resume_ = false;
    co_return;
  }
  // A threshold command that is already queued can survive the abort;
  // handle_hold_threshold_elapsed then refuses it while the key is up.
  if (hold_timer_) {
    hold_timer_->abort();
    hold_timer_.reset();
  }
  const core::TaskContext* task = coordinator_.current();
  if (!is_recording(task)) {
    co_return;
  }
  // A press held past the threshold is HelpMeDo by now and ends on release. One released earlier
  // is still Short and keeps recording until the next press. Other press types, such as
  // Translation, are left alone.
  if (task->press_type == core::PressType::HelpMeDo) {
    common::log::write("[runtime] HelpMeDo key up: stop recording");
    co_await handle_stop_recording();
  } else if (task->press_type == core::PressType::Short) {
    // Released before the hold threshold: toggle dictation, the next press stops it.
    announce_recording_press_type(core::PressType::Short);
  }
}

void AppRuntime::handle_hold_threshold_elapsed(const std::string& trace_id) {
  core::TaskContext* task = coordinator_.current();
  // The key must still be held and the same recording must still be running.
  if (!main_key_down_ || !is_recording_trace(task, trace_id)) {
    common::log::write("[runtime] hold threshold elapsed ignored: state or trace mismatch");
    return;
  }
  // Changing the type on the running task is what makes the later key up stop the recording.
  task->press_type = core::PressType::HelpMeDo;
  announce_recording_press_type(core::PressType::HelpMeDo);
  common::log::write("[runtime] P4-LongPress: 500ms hold elapsed, upgrade to HelpMeDo");
}

// --- the third key ---

boost::asio::awaitable<void> AppRuntime::handle_third_key_down() {
  // Repeated key downs must not clear the candidate state of the press in progress.
  if (third_key_down_) {
    co_return;
  }
  third_key_down_ = true;
  // Leftovers of an earlier press are cleared before the start, so that a new recording begins as
  // an unconfirmed candidate.
  translation_confirmed_ = false;
  third_key_candidate_trace_.reset();
  if (coordinator_.current() == nullptr) {
    co_await start_recording_with_press_type(core::PressType::Translation, RecordingStartSource::third_key);
    co_return;
  }
  // The release after an ignored press still goes to handle_undo, unless the running task is this
  // key's own translation candidate.
  common::log::write("[runtime] third key down ignored: active task exists");
}

// Turns the candidate recording into a confirmed translation. Recording began at key down, so no
// speech from before the threshold is lost; this step only settles what the release will mean.
void AppRuntime::handle_third_key_hold_elapsed(const std::string& trace_id) {
  const core::TaskContext* task = coordinator_.current();
  // The press type is tested as well as the trace, so a recording that is not a translation is
  // never confirmed.
  const bool accepted = third_key_down_ && third_key_candidate_trace_ == trace_id && is_recording_trace(task, trace_id) &&
                        task->press_type == core::PressType::Translation;
  if (!accepted) {
    common::log::write("[runtime] third-key hold ignored: state or trace mismatch");
    return;
  }
  translation_confirmed_ = true;
  // Cleared only now and not at key down: a shorter press means undo and still needs the window of
  // the previous insert.
  post_insert_actions_->clear();
  announce_recording_press_type(core::PressType::Translation);
  common::log::write("[runtime] third-key hold elapsed: translation candidate confirmed");
}

// The release has three outcomes: a confirmed candidate is stopped and goes on to translation, an
// unconfirmed one is cancelled and followed by undo, and without an own candidate only undo runs.
boost::asio::awaitable<void> AppRuntime::handle_third_key_up() {
  third_key_down_ = false;
  if (third_key_timer_) {
    third_key_timer_->abort();
    third_key_timer_.reset();
  }
  const core::TaskContext* task = coordinator_.current();
  // Worked out before any of the state below is cleared, since it compares the candidate trace
  // with the running task.
  const bool own_candidate = is_recording(task) && task->press_type == core::PressType::Translation &&
                             third_key_candidate_trace_ == task->trace_id;
  if (own_candidate && translation_confirmed_) {
    common::log::write("[runtime] third key release: stop translation recording");
    // Both marks are cleared before the await, so the stopped recording is no longer a candidate
    // while it is being processed.
    third_key_candidate_trace_.reset();
    translation_confirmed_ = false;
    co_await handle_stop_recording();
    co_return;
  }
  if (own_candidate) {
    // Released within the threshold: the tap means undo, and its short recording leaves no trace.
    common::log::write("[runtime] third key release: cancel translation candidate and undo");
    // Awaited first, so the candidate recording is gone before undo begins.
    co_await cancel_active_recording_without_history();
    co_await handle_undo();
    co_return;
  }
  third_key_candidate_trace_.reset();
  translation_confirmed_ = false;
  co_await handle_undo();
}

// --- role captures and the busy hint ---

boost::asio::awaitable<void> AppRuntime::handle_role_capture_start(core::CaptureIntent intent) {
  if (coordinator_.current() != nullptr) {
    common::log::write("[runtime] role capture start ignored: active task exists");
    co_return;
  }
  post_insert_actions_->clear();
  // The press type comes from the intent. The start source is what later lets a cancel recognise
  // the recording as a role capture.
  co_await start_recording_with_press_type(core::press_type_for(intent), RecordingStartSource::role_capture);
}

boost::asio::awaitable<void> AppRuntime::handle_role_capture_stop() {
  if (!is_recording(coordinator_.current())) {
    common::log::write("[runtime] role capture stop ignored: no active recording");
    co_return;
  }
  co_await handle_stop_recording();
}

boost::asio::awaitable<void> AppRuntime::handle_role_capture_cancel() {
  // Cancel discards the recording, so it checks the start source: a dictation begun with the main
  // key must not be thrown away by a role capture's cancel.
  if (!active_recording_ || active_recording_->start_source != RecordingStartSource::role_capture) {
    common::log::write("[runtime] role capture cancel ignored: recording owned by another source");
    co_return;
  }
  co_await cancel_active_recording_without_history();
}

void AppRuntime::handle_role_capture_busy_hint() {
  const auto now = environment_.clock.steady_now();
  // The time is stored only when a hint is shown, so repeated presses do not extend the pause.
  // With a throttle of T, presses at 0, 0.6T and 1.2T show the first and the third.
  if (last_busy_hint_at_ && now - *last_busy_hint_at_ < kBusyHintThrottle) {
    return;
  }
  last_busy_hint_at_ = now;
  common::log::write("[runtime] busy-window key press → ERR_BUSY_001 lite toast");
  emit_event("error_notice", ErrorNoticePayload{"ERR_BUSY_001", "上一条还在处理"});
}

// --- timers ---

boost::asio::awaitable<void> AppRuntime::handle_recording_timeout(const std::string& trace_id) {
  // A timeout left over from an earlier recording does not match the trace and must not cut the
  // current one short.
  if (!is_recording_trace(coordinator_.current(), trace_id)) {
    common::log::write("[runtime] recording timeout ignored: state or trace mismatch");
    co_return;
  }
  common::log::write("[runtime] recording timeout after {}s",
                     std::chrono::duration_cast<std::chrono::seconds>(kRecordingTimeout).count());
  co_await handle_stop_recording();
}

void AppRuntime::handle_enable_audio_ducking_deferred(const std::string& trace_id) {
  const core::TaskContext* task = coordinator_.current();
  // Transcribing counts as well, as long as an active recording is still held; the trace alone
  // would not show that capture is going on.
  const bool still_capturing = task != nullptr && task->trace_id == trace_id &&
                               (task->state == core::TaskState::Recording ||
                                task->state == core::TaskState::Transcribing) &&
                               active_recording_.has_value();
  if (!still_capturing) {
    common::log::write("[runtime] audio ducking delayed start skipped: recording ended or trace mismatch ({})",
                       trace_id);
    return;
  }
  // Read when the delay has passed, so a preference changed since the recording started is
  // respected.
  if (!preferences_->current().mute_during_recording_enabled) {
    common::log::write("[runtime] audio ducking delayed start skipped: preference disabled");
    return;
  }
  auto ducking = audio_ducking_handle_->lock();
  if (!ducking) {
    common::log::write("[runtime] audio_ducking_handle lock poisoned: {}; skip delayed start", ducking.error());
    return;
  }
  // The first star opens the lock result, the second reaches the guarded flag. If ducking is
  // already on, nothing is done.
  if (!**ducking) {
    // This platform has no per-application mute: ducking is recorded as on, and no audio is lowered.
    common::log::write("[audio_ducking] macOS has no supported per-app session mute; skipped");
    **ducking = true;
    common::log::write("[runtime] audio ducking started");
  }
}

// --- helpers offered to the completion and failure paths ---

void AppRuntime::cleanup_trigger_timers() {
  // Goes through pointers so that reset empties the members themselves and not copies of them.
  for (auto* timer : {&hold_timer_, &third_key_timer_, &recording_timeout_timer_}) {
    if (*timer) {
      (*timer)->abort();
      timer->reset();
    }
  }
  // The marks of the current gesture are dropped, but main_key_down_ and third_key_down_ stay:
  // they follow the physical keys, and clearing one while its key is held would make the next
  // auto-repeat look like a new press.
  third_key_candidate_trace_.reset();
  translation_confirmed_ = false;
  key_up_consumed_by_resume_ = false;
}

void AppRuntime::stop_audio_ducking() const {
  auto ducking = audio_ducking_handle_->lock();
  if (!ducking) {
    common::log::write("[runtime] audio_ducking_handle lock poisoned: {} - skip stop", ducking.error());
    return;
  }
  // Switches the flag off and tells whether it was on in one step, under the lock. A second call
  // finds it off and logs nothing, so this can be called without knowing whether ducking ever
  // started.
  if (std::exchange(**ducking, false)) {
    common::log::write("[runtime] audio ducking stopped");
  }
}

// --- small steps ---

void AppRuntime::announce_recording_press_type(core::PressType press_type) {
  // The press type is the caller's, not read from the task; without a task the event carries an
  // empty trace.
  const core::TaskContext* task = coordinator_.current();
  emit_event("task_state_changed", TaskStatePayload{"recording", task ? task->trace_id : std::string{}, std::nullopt,
                                                    std::string(common::to_word(press_type))});
}

}  // namespace talvoro::app
