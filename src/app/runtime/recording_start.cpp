// Recording start: from the trigger to a running capture, its task and its recognition; and the silent
// cancel that forgets a recording and its task without a trace.

#include <utility>
#include <variant>

#include <fmt/format.h>

#include "app/read_model/event_payloads.hpp"
#include "app/runtime/app_runtime.hpp"
#include "app/runtime/delayed_command.hpp"
#include "app/runtime/recording_switches.hpp"
#include "common/async_runtime/receive_within.hpp"
#include "common/enum_words.hpp"
#include "core/inject_context_cache/sensitive_window.hpp"
#include "core/title_match/title_match.hpp"
#include "platform/audio_input/shared_object.hpp"
#include "platform/windows/focus/focus_on_pool.hpp"

namespace talvoro::app {
namespace {

// These codes and texts leave through event payloads. The login pair goes out before any task
// exists; the capture codes end an already opened task. ERR_AUD_002 means that the start channel
// ended without an answer, ERR_AUD_001 covers a device error, a start that took too long and a
// missing focus snapshot.
constexpr std::string_view kLoginRequiredCode = "ERR_LOGIN_001";
constexpr std::string_view kLoginRequiredMessage = "未登录";
constexpr std::string_view kCaptureChannelFailedCode = "ERR_AUD_002";
constexpr std::string_view kCaptureChannelFailedMessage = "音频线程通信失败";
constexpr std::string_view kCaptureFailedCode = "ERR_AUD_001";

// The capture of a start that was given up still answers later; it must not keep the microphone open.
// `why` names what gave it up.
boost::asio::awaitable<void> stop_unused_capture(common::ChannelReceiver<platform::CaptureStartResult> answer,
                                                 std::string why) {
  // This wait has no limit, which is why callers spawn it instead of awaiting it. The three tests
  // below cover a channel that ended without an answer, a start that failed and a session without
  // a stop flag; in those cases there is nothing to stop.
  std::optional<platform::CaptureStartResult> started = co_await answer.receive();
  if (started && *started && (*started)->stop) {
    (*started)->stop->store(true);
    common::log::write("[runtime] early-started capture stopped ({})", why);
  }
}

// The reader is taken by value so that the coroutine frame keeps it alive until the read ends,
// whatever happens to the runtime's own pointer.
boost::asio::awaitable<platform::UiaContext> read_caret_context(std::shared_ptr<platform::UiaContextReader> reads) {
  co_return co_await reads->read_context_from_focused_window();
}

// The coroutine functions below hold the orchestrator, so that it outlives the tasks they run in.
boost::asio::awaitable<void> warm_rewrite(std::shared_ptr<core::AsrOrchestrator> asr, std::string base_url,
                                          std::string trace_id) {
  co_await asr->trigger_rewrite_prewarm(std::move(base_url), std::move(trace_id));
}

// Bundles the recognition result with the trace id and the last stable partial, so that
// streaming_outcome in the stop path can choose between a final text, a kept partial and a plain
// failure.
boost::asio::awaitable<StreamingTaskCompletion> run_streaming_task(std::shared_ptr<core::AsrOrchestrator> asr,
                                                                   core::StreamingTranscriptionRequest request,
                                                                   std::shared_ptr<core::StablePartialSlot> slot) {
  // Copied first, because the request is moved into the recognition call on the next line.
  std::string trace_id = request.trace_id;
  core::AsrResult result = co_await asr->run_streaming_transcription_with_context(std::move(request));
  std::optional<std::string> stable_partial;
  // Read after recognition has ended, so it holds the last partial that was stored. Without a slot
  // the completion carries no partial, and a failure is then reported as an ordinary one.
  if (slot) {
    stable_partial = slot->get();
  }
  co_return StreamingTaskCompletion{std::move(result), std::move(trace_id), std::move(stable_partial)};
}

// The frames went to the streaming task; the session keeps an ended stream in their place.
core::AudioFrameReceiver ended_frame_stream() {
  // The sender goes away with `channel` on return, so a receiver built here reports the end of the
  // stream instead of waiting. The capacity of 1 is never used.
  common::Channel<core::AudioFrame> channel = common::make_channel<core::AudioFrame>(1);
  return std::move(channel.receiver);
}

// Stands in for the answer when there is no audio capture. Its sender is already gone, so the wait
// in the start ends as ChannelEnded and gives ERR_AUD_002 at once, rather than running to the
// capture limit.
common::ChannelReceiver<platform::CaptureStartResult> unanswered_capture_start() {
  common::Channel<platform::CaptureStartResult> channel = common::make_channel<platform::CaptureStartResult>(1);
  return std::move(channel.receiver);
}

}  // namespace

// Runs in a fixed order: gate, capture start, focus, task, timers, recognition warm-up, and then
// the wait for the capture's answer. active_recording_ is filled near the end, so the failure
// exits before that have to stop the capture and end the task by themselves.
boost::asio::awaitable<void> AppRuntime::start_recording_with_press_type(core::PressType press_type,
                                                                         RecordingStartSource source) {
  // Tested before the capture is started, so a refused trigger opens no microphone and creates no
  // task. Without credentials to ask, the gate lets the recording through.
  if (recording_.proxy_credentials && recording_.proxy_credentials->voice_gate_refuses_recording()) {
    common::log::write("[runtime] recording blocked: not signed in → ERR_LOGIN_001 lite toast");
    emit_event("error_notice",
               ErrorNoticePayload{std::string(kLoginRequiredCode), std::string(kLoginRequiredMessage)});
    co_return;
  }

  // The capture starts before the task exists, so that it runs while the rest is set up.
  const std::optional<std::string> device_id = preferences_->current().mic_device_id;
  // Returns a channel at once; the answer is awaited further down. From here on, an exit that
  // leaves this answer unread has to hand the receiver to stop_unused_capture.
  common::ChannelReceiver<platform::CaptureStartResult> capture_answer =
      audio_capture_ ? audio_capture_->start_capture_async(platform::kCaptureFrameQueueCapacity, device_id)
                     : unanswered_capture_start();

  // Without a snapshot the task still opens, on the default focus, so that its failure is archived.
  std::expected<core::FocusSnapshot, std::string> focus = co_await capture_focus();
  // A failed read stays in `focus`, which is tested again once the task has been announced; its
  // error text then becomes the message of the failure.
  core::FocusSnapshot snapshot = focus ? *focus : core::FocusSnapshot::default_snapshot();
  common::log::write("[focus] 捕获焦点: app={}, title {}", snapshot.app_name,
                     core::title_match::title_log_label(snapshot.window_title));

  core::TaskContext* task = coordinator_.start_task(press_type, std::move(snapshot));
  // A refusal leaves the current task as it is and sends no event. The capture is already being
  // opened, though, so its answer goes to a spawned task that stops it without holding up this
  // command.
  if (task == nullptr) {
    common::log::write("[runtime] start recording ignored: coordinator refused new task");
    (void)environment_.async_runtime.spawn(stop_unused_capture(std::move(capture_answer), "task refused"));
    co_return;
  }
  const std::string trace_id = task->trace_id;
  common::log::write("[coordinator] new task task_id={}, trace_id={}", task->task_id, trace_id);

  // With role_capture the press type is already settled and is announced as it is. The other two
  // sources still depend on how long the key is held, so they announce the pending word;
  // announce_transcribing later sends the task's actual press type.
  const std::string_view announced_press_type =
      source == RecordingStartSource::role_capture ? common::to_word(press_type) : core::kPendingPressTypeWord;
  emit_event("task_state_changed",
             TaskStatePayload{"recording", trace_id, std::nullopt, std::string(announced_press_type)});
  update_read_model(read_model_change::ToRecording{trace_id});
  // The task has been announced by now, so the failure must go through end_failed_capture_start to
  // bring it back to idle. The last argument is false because a failed focus read is no reason to
  // point the user to the microphone permission.
  if (!focus) {
    common::log::write("[runtime] audio capture start failed: {}", focus.error());
    (void)environment_.async_runtime.spawn(stop_unused_capture(std::move(capture_answer), "start failed"));
    co_await end_failed_capture_start(source, std::string(kCaptureFailedCode), std::move(focus.error()), false);
    co_return;
  }

  // A third-key press starts no context capture here, since it may yet be dropped without a trace.
  // The two timers post a command carrying this recording's trace id, which ties a late command to
  // the recording it was set for.
  switch (source) {
    case RecordingStartSource::role_capture:
      begin_context_capture(*task);
      break;
    case RecordingStartSource::third_key:
      third_key_candidate_trace_ = trace_id;
      // Cleared for each third-key start: end_failed_capture_start and the silent cancel treat the
      // recording as discardable while this is false.
      translation_confirmed_ = false;
      third_key_timer_ = spawn_delayed_command(environment_.async_runtime, environment_.timers, command_tx_,
                                               kThirdKeyHoldThreshold,
                                               core::internal::ThirdKeyHoldThresholdElapsed{trace_id});
      break;
    case RecordingStartSource::main_key:
      begin_context_capture(*task);
      hold_timer_ = spawn_delayed_command(environment_.async_runtime, environment_.timers, command_tx_, kHoldThreshold,
                                          core::internal::StartHoldThresholdElapsed{trace_id});
      break;
  }
  // Stamped before the capture's answer is awaited, so a slow device does not move the start time.
  task->record_start_at = common::now_iso(environment_.clock);

  const bool mock = mock_asr_enabled(recording_.env);
  // One copy serves the whole setup, so the source and destination languages come from the same
  // state of the preferences.
  const core::UserPreferences preferences = preferences_->current();
  core::AsrRequestContext context;
  std::optional<std::string> translation_source_language;
  std::optional<std::string> translation_destination;
  // For a translation the two languages are also stored with the recording, so that the result
  // carries the values from its start even if the preferences change while the user speaks.
  // Otherwise both stay empty.
  if (task->press_type == core::PressType::Translation) {
    context = core::AsrRequestContext::translation(preferences.translation_source_language);
    translation_source_language = preferences.translation_source_language;
    translation_destination = preferences.translation_destination;
  } else {
    context.language = preferences.voice_language;
  }
  // Mock recognition rules out streaming. Without it, a multilingual context is enough: with the
  // default off and `multilingual` true the result is true, with both false the recording is
  // recognised in one go after the stop.
  const bool streaming = !mock && (asr_streaming_enabled_by_default(recording_.env) || context.multilingual);

  const std::string base_url = voice_base_url();
  const std::shared_ptr<core::AsrOrchestrator> asr = recording_.asr;
  // The recording goes on without the service. No streaming task is created then, so the stop
  // takes the one-shot path, which reports the missing service as a failure.
  if (!asr) {
    common::log::write("[runtime] no recognition service: recording trace={} will end without text", trace_id);
  } else if (!mock) {
    (void)environment_.async_runtime.spawn(warm_rewrite(asr, base_url, trace_id));
  }
  // These terms serve the streaming path. The one-shot path reads the dictionary again at the
  // stop.
  std::vector<std::string> hotwords = dictionary_hotword_terms(current_domain());
  std::unique_ptr<core::StreamingPreconnect> preconnect;
  if (streaming && asr) {
    // Connecting overlaps with the opening of the device. The preconnect gets the same base
    // address, trace id, hotwords and context as the streaming request built below, which takes it
    // over.
    preconnect = asr->begin_streaming_preconnect_with_context(base_url, trace_id, hotwords, context);
  }

  const std::chrono::milliseconds answer_limit = recording_.timings.capture_start_limit;
  common::TimedReceive<platform::CaptureStartResult> answered =
      co_await common::receive_within(capture_answer, environment_.timers, answer_limit);
  auto* answer = std::get_if<platform::CaptureStartResult>(&answered);
  // `answer` is null both when the time ran out and when the channel ended; the second test
  // catches an answer that carries an error. The branches below tell the three apart.
  if (answer == nullptr || !*answer) {
    std::string code;
    std::string message;
    if (std::holds_alternative<common::ChannelEnded>(answered)) {
      common::log::write("[runtime] audio capture start channel failed");
      code = kCaptureChannelFailedCode;
      message = kCaptureChannelFailedMessage;
    } else {
      code = kCaptureFailedCode;
      // After a timeout the device may still open, so the receiver is handed on to stop it. With
      // the default limit the message reads "audio capture did not answer within 5000 ms". In the
      // other two cases no answer is outstanding.
      if (answer == nullptr) {
        message = fmt::format("audio capture did not answer within {} ms", answer_limit.count());
        (void)environment_.async_runtime.spawn(stop_unused_capture(std::move(capture_answer), "start failed"));
      } else {
        message = answer->error();
      }
      common::log::write("[runtime] audio capture start failed: {}", message);
    }
    // No streaming request will take over this connection, so it is ended before the failure is
    // reported.
    if (preconnect) {
      preconnect->abort();
      preconnect.reset();
    }
    // The error log bounds its messages: a deep library path in the sound system's reason is cut there,
    // so that the library and the loader's error are kept rather than the whole message redacted.
    std::string error_log_message = platform::audio_input::with_short_library_paths(message);
    co_await end_failed_capture_start(source, std::move(code), std::move(error_log_message));
    co_return;
  }

  // The language is copied because the streaming request still needs the context. An empty
  // streaming_task is what sends the stop down the one-shot path, where the stored language is
  // used.
  ActiveRecording recording{.language = context.language,
                            .translation_source_language = std::move(translation_source_language),
                            .translation_destination = std::move(translation_destination),
                            .capture_session = std::move(**answer),
                            .streaming_task = std::nullopt,
                            .start_source = source};
  if (streaming && asr) {
    common::log::write("[runtime] streaming ASR started trace={}, hotwords={}", trace_id, hotwords.size());
    // The task is looked up again rather than through `task`, because the coroutine was suspended
    // while it waited for the capture.
    if (core::TaskContext* current = coordinator_.current()) {
      current->asr_start_at = common::now_iso(environment_.clock);
    }
    // Only provider-scoped recognition keeps a stable partial for an interrupted translation.
    auto slot = context.provider_scoped ? std::make_shared<core::StablePartialSlot>() : nullptr;
    core::AudioSession& session = recording.capture_session;
    // The session keeps its stop flag while its frames move to the request. The slot goes to both
    // the request and the task around it, so that text stored during recognition can be read after
    // a failure.
    core::StreamingTranscriptionRequest request{.frames = std::exchange(session.frames, ended_frame_stream()),
                                                .capture_rate = session.sample_rate,
                                                .base_url = base_url,
                                                .trace_id = trace_id,
                                                .hotwords = std::move(hotwords),
                                                .context = context,
                                                .preconnect = std::move(preconnect),
                                                .stable_partial = slot,
                                                .dropped_frames = session.dropped_frames,
                                                .markers = session.markers};
    recording.streaming_task = environment_.async_runtime.spawn(run_streaming_task(asr, std::move(request), slot));
  }

  // From here on a stop or a cancel finds the recording. The timeout is started afterwards, so its
  // command cannot be posted ahead of the recording it is meant to end.
  active_recording_ = std::move(recording);
  common::log::write("[runtime] audio capture started");
  recording_timeout_timer_ = spawn_delayed_command(environment_.async_runtime, environment_.timers, command_tx_,
                                                   kRecordingTimeout, core::internal::RecordingTimeout{trace_id});
  // Ducking is read from the current preferences and delayed. Its timer handle is not kept, unlike
  // that of the timeout, so the command names its recording by trace id.
  if (preferences_->current().mute_during_recording_enabled) {
    (void)spawn_delayed_command(environment_.async_runtime, environment_.timers, command_tx_, kDuckingDelay,
                                core::internal::EnableAudioDuckingDeferred{trace_id});
  }
}

// Ends the task of a start that failed. An unconfirmed third-key press disappears silently; the
// other sources get an archived failure and a return to idle.
boost::asio::awaitable<void> AppRuntime::end_failed_capture_start(RecordingStartSource source, std::string code,
                                                                  std::string message, bool microphone_guidance) {
  // No command runs while the capture starts, so a third-key recording is never confirmed by now.
  if (source == RecordingStartSource::third_key && !translation_confirmed_) {
    co_await cancel_active_recording_without_history();
    co_return;
  }
  // fail_task gives no archive when there is nothing to fail, and then no event is sent. The code
  // is still needed afterwards, so it is moved in the last call.
  if (std::optional<core::TaskArchive> archive = coordinator_.fail_task(code)) {
    if (microphone_guidance) {
      emit_event("permission_guidance_requested", PermissionGuidanceRequestedPayload{"microphone"});
    }
    silently_return_to_idle(std::move(code), std::move(message), std::move(archive));
  }
}

// Can be called without a recording. The capture is stopped and the stream aborted before the
// recording is destroyed, and no recognition result is waited for.
void AppRuntime::release_active_recording() {
  if (!active_recording_) {
    return;
  }
  active_recording_->stop_capture_and_abort_stream();
  active_recording_.reset();
}

boost::asio::awaitable<void> AppRuntime::cancel_active_recording_without_history() {
  // A timer left running would post its command for a recording that no longer exists.
  for (auto* timer : {&third_key_timer_, &recording_timeout_timer_}) {
    if (*timer) {
      (*timer)->abort();
      timer->reset();
    }
  }
  // A caret read still under way is aborted, so its text cannot be attached to a later task.
  if (pending_context_read_) {
    pending_context_read_->read.abort();
    pending_context_read_.reset();
  }
  release_active_recording();
  stop_audio_ducking();
  // Unlike fail_task, this yields no archive, which keeps the cancelled recording out of the
  // history.
  coordinator_.drop_task();
  context_baseline_.reset();
  third_key_candidate_trace_.reset();
  translation_confirmed_ = false;
  emit_event("task_state_changed", TaskStatePayload{"idle", "", std::nullopt, std::nullopt});
  update_read_model(read_model_change::ToIdle{});
  // Nothing is awaited in this function; the co_return is what makes it the coroutine that its
  // return type calls for.
  co_return;
}

// Starts two sources of context for a new task: a baseline taken at once and a read around the
// caret that runs in the background while the user speaks.
void AppRuntime::begin_context_capture(const core::TaskContext& task) {
  // Cleared first, so that without the context service the task does not inherit the baseline of
  // an earlier one.
  context_baseline_.reset();
  if (recording_.context_capture) {
    context_baseline_ = recording_.context_capture->snapshot_baseline(task.trace_id);
  }
  // In a sensitive focus the text around the caret is not read. Clearing the pending read keeps an
  // earlier task's read from being taken for this one's.
  if (!recording_.caret_reads || core::is_sensitive_focus(task.focus)) {
    pending_context_read_.reset();
    return;
  }
  // The trace id is stored beside the handle, so the read can be matched to its task when it is
  // collected.
  pending_context_read_ =
      PendingContextRead{task.trace_id, environment_.async_runtime.spawn(read_caret_context(recording_.caret_reads))};
}

// Bundles what a focus read needs. The timers are passed by address, so the bundle must not
// outlive the runtime's environment.
FocusReads AppRuntime::focus_reads() const {
  return FocusReads{.focus = recording_.focus,
                    .blocking_pool = environment_.async_runtime.blocking_executor(),
                    .timers = &environment_.timers,
                    .limit = recording_.timings.focus_snapshot_limit};
}

// Keeps the reason for a failed read, which the start needs for the archived failure.
boost::asio::awaitable<std::expected<core::FocusSnapshot, std::string>> AppRuntime::capture_focus() const {
  co_return co_await frontmost(focus_reads());
}

// The same read for callers that can go on without a focus; the result does not tell them whether
// the read failed.
boost::asio::awaitable<core::FocusSnapshot> AppRuntime::capture_focus_or_empty() const {
  co_return co_await frontmost_or_empty(focus_reads());
}

// Gives false without a focus provider. The target is taken by value because the work continues on
// the blocking pool after the caller has suspended.
boost::asio::awaitable<bool> AppRuntime::activate_app(core::FocusSnapshot target) const {
  if (!recording_.focus) {
    co_return false;
  }
  co_return co_await platform::activate_app_on_pool(recording_.focus, environment_.async_runtime.blocking_executor(),
                                                    std::move(target));
}

// Gives an empty list when the dictionary is absent, cannot be read or holds nothing, so
// recognition goes on without hotwords.
std::vector<std::string> AppRuntime::dictionary_hotword_terms(core::Domain domain) const {
  std::vector<std::string> terms;
  if (!recording_.dictionary) {
    return terms;
  }
  auto dictionary = recording_.dictionary->read();
  // The first test is for a failed read, the second for a successful read that holds no
  // dictionary.
  if (!dictionary || !**dictionary) {
    return terms;
  }
  for (core::Hotword& hotword : (**dictionary)->hotwords_for_domain(domain)) {
    terms.push_back(std::move(hotword.term));
  }
  return terms;
}

// Routes by the focus stored in the task, not by a new read, so changing windows while speaking
// does not by itself change the domain. Without a task the default snapshot is routed; without a
// router the default decision applies.
core::RouteDecision AppRuntime::current_route() const {
  if (!recording_.router) {
    return core::RouteDecision{};
  }
  const core::TaskContext* task = coordinator_.current();
  return recording_.router->route(task != nullptr ? task->focus : core::FocusSnapshot::default_snapshot());
}

core::Domain AppRuntime::current_domain() const { return current_route().domain; }

// Asked for at the start and again at the one-shot stop, so each request uses the address valid
// when it is built.
std::string AppRuntime::voice_base_url() const { return recording_.route ? recording_.route->voice_base_url() : ""; }

}  // namespace talvoro::app
