// Recording stop: the post-roll, the end of the capture and the hand-off to recognition, which posts
// exactly one worker result to the queue.

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "app/read_model/event_payloads.hpp"
#include "app/runtime/app_runtime.hpp"
#include "app/runtime/asr_error_classes.hpp"
#include "app/runtime/recording_switches.hpp"
#include "common/async_runtime/deadline.hpp"
#include "common/enum_words.hpp"
#include "common/utf8.hpp"

namespace talvoro::app {
namespace {

// A task in Recording whose capture is gone can never be recognised; it ends as a lost capture.
constexpr std::string_view kLostCaptureCode = "ERR_AUD_002";
constexpr std::string_view kLostCaptureMessage = "音频线程通信失败";
// Reports a streaming task that itself broke down, as opposed to a recognition that returned an
// error; those errors get their code from classify_asr_error.
constexpr std::string_view kStreamingPanicCode = "ERR_ASR_009";
// Takes the place of the service's own error text when a partial is kept; the error then survives
// in the code derived from it.
constexpr std::string_view kStablePartialKeptMessage =
    "multilingual ASR interrupted; stable partial kept for manual handling";
// The name of the entry looked up in the credential store, not the key itself.
constexpr std::string_view kByokKeyName = "deepgram_api_key";
// Classified by its words as an unreachable service.
constexpr std::string_view kNoRecognitionServiceError = "recognition service unavailable";

// What a recognition result carries from its recording: the translation languages, and the trace id
// that ties the result to the recording's own task.
struct TranslationCopies {
  // Both languages are set when the recording began as a translation and are empty otherwise.
  std::optional<std::string> source_language;
  std::optional<std::string> destination;
  // Empty when no task was current at the moment of the stop.
  std::optional<std::string> trace_id;
};

core::worker::AsrFinal asr_final(core::AsrFinalResult result, TranslationCopies copies) {
  return core::worker::AsrFinal{.result = std::move(result),
                                .translation_source_language = std::move(copies.source_language),
                                .translation_destination = std::move(copies.destination),
                                .trace_id = std::move(copies.trace_id)};
}

// Turns the end of the streaming task into one command, testing in this order: the task broke
// down, it has a final text, it failed but left a partial, it failed with nothing.
core::RuntimeCommand streaming_outcome(common::TaskOutcome<StreamingTaskCompletion> outcome, TranslationCopies copies) {
  if (!outcome) {
    common::log::write("[asr-stream] streaming task panic: {}", outcome.error().text);
    return core::worker::Failed{std::string(kStreamingPanicCode),
                                fmt::format("streaming task panic: {}", outcome.error().text),
                                std::move(copies.trace_id)};
  }
  StreamingTaskCompletion& completion = *outcome;
  if (completion.result) {
    common::log::write("[asr-stream] transcription completed: text_len={}",
                       common::utf8::char_count(completion.result->text));
    return asr_final(std::move(*completion.result), std::move(copies));
  }
  std::string error = std::move(completion.result.error());
  // If the slot held "good morning" when the connection broke, the result is TranslationFailed
  // with that text, so the user can still use it. Without a partial the same error gives Failed.
  // The log line gets the length of the error, not its words.
  if (completion.stable_partial) {
    common::log::write("[runtime] multilingual streaming ASR failed after stable partial: error_len={}", error.size());
    return core::worker::TranslationFailed{.trace_id = std::move(completion.trace_id),
                                           .text = std::move(*completion.stable_partial),
                                           .code = classify_asr_error(error),
                                           .message = std::string(kStablePartialKeptMessage)};
  }
  common::log::write("[runtime] streaming ASR failed: {}", error);
  // The code is worked out while the error text is still intact; the next line moves it away.
  std::string code = classify_asr_error(error);
  return core::worker::Failed{std::move(code), std::move(error), std::move(copies.trace_id)};
}

// Waits outside the command loop for the final text and posts it as a command, so the task state
// changes in the loop and not in this coroutine. The outcome of the send is ignored, as nothing is
// left to do if the queue no longer takes commands.
boost::asio::awaitable<void> wait_for_streaming(common::JoinHandle<StreamingTaskCompletion> task,
                                                core::RuntimeCommandSender sender, TranslationCopies copies) {
  common::TaskOutcome<StreamingTaskCompletion> completion = co_await task.join();
  core::RuntimeCommand result = streaming_outcome(std::move(completion), std::move(copies));
  (void)co_await sender.send(std::move(result));
}

// The one-shot counterpart of streaming_outcome. It has no partial to fall back on, so an error
// becomes Failed.
core::RuntimeCommand one_shot_outcome(core::AsrResult result, TranslationCopies copies) {
  if (!result) {
    common::log::write("[runtime] batch ASR failed: {}", result.error());
    std::string code = classify_asr_error(result.error());
    return core::worker::Failed{std::move(code), std::move(result.error()), std::move(copies.trace_id)};
  }
  common::log::write("[asr] transcription completed: text_len={}", common::utf8::char_count(result->text));
  return asr_final(std::move(*result), std::move(copies));
}

// The worker result is named before it is sent: g++ 12 mishandles temporaries inside a co_await.
boost::asio::awaitable<void> wait_for_one_shot(std::shared_ptr<core::AsrOrchestrator> asr,
                                               core::TranscriptionRequest request, core::RuntimeCommandSender sender,
                                               TranslationCopies copies) {
  // Starts out as an error, so a missing orchestrator takes the same route as a failed
  // recognition. A result is posted either way, and the task does not stay in Transcribing.
  core::AsrResult result = std::unexpected(std::string(kNoRecognitionServiceError));
  if (asr) {
    result = co_await asr->run_transcription(std::move(request));
  }
  core::RuntimeCommand outcome = one_shot_outcome(std::move(result), std::move(copies));
  (void)co_await sender.send(std::move(outcome));
}

}  // namespace

// Ends the recording in two ways: a streaming task already has the frames and needs to be waited
// for, otherwise the recorded frames are sent as one request. Both announce Transcribing first and
// leave the waiting to a spawned task.
boost::asio::awaitable<void> AppRuntime::handle_stop_recording() {
  // Stopped first, so that the timeout cannot fire during the post-roll for a recording that is
  // already ending.
  if (recording_timeout_timer_) {
    recording_timeout_timer_->abort();
    recording_timeout_timer_.reset();
  }
  // Stamped before the post-roll, so the recorded duration does not include that extra time.
  if (core::TaskContext* task = coordinator_.current()) {
    task->record_end_at = common::now_iso(environment_.clock);
  }
  stop_audio_ducking();

  if (!active_recording_) {
    common::log::write("[runtime] stop recording found no active audio session");
    const core::TaskContext* task = coordinator_.current();
    // A task still in Recording is failed and the app returns to idle. In any other state a move
    // to Transcribing is tried, and a refusal is ignored.
    if (task != nullptr && task->state == core::TaskState::Recording) {
      // Nothing would ever finish this task (in Recording or moved on to Transcribing), and every later
      // start would be refused while it stays current.
      common::log::write("[runtime] recording task without audio session failed: trace={}", task->trace_id);
      std::optional<core::TaskArchive> archive = coordinator_.fail_task(kLostCaptureCode);
      silently_return_to_idle(std::string(kLostCaptureCode), std::string(kLostCaptureMessage), std::move(archive));
      co_return;
    }
    (void)coordinator_.transition_state(core::TaskState::Transcribing);
    co_return;
  }

  // The stop flag is not yet set during this time, so the capture goes on and the last syllables
  // still reach the frames.
  const std::chrono::milliseconds post_roll = stop_post_roll_duration(recording_.env);
  common::log::write("[runtime] post-roll {}ms before stop", post_roll.count());
  // The recording stays the runtime's during the post-roll: should the runtime go meanwhile, it is
  // released with it.
  co_await environment_.timers.sleep_for(post_roll);
  // Taking the recording out leaves the member empty, so a second stop finds nothing to stop. It
  // is used below without a test: whatever runs during the post-roll must leave active_recording_
  // in place.
  std::optional<ActiveRecording> recording = std::exchange(active_recording_, std::nullopt);

  if (recording->capture_session.stop) {
    recording->capture_session.stop->store(true);
  }
  common::log::write("[runtime] recording stop signal sent");
  // The trace id is taken now, before recognition, so the result names the task that was recorded
  // even if another is current when it arrives.
  const core::TaskContext* stopped = coordinator_.current();
  TranslationCopies copies{std::move(recording->translation_source_language),
                           std::move(recording->translation_destination),
                           stopped ? std::optional(stopped->trace_id) : std::nullopt};

  if (recording->streaming_task) {
    common::log::write("[runtime] streaming ASR stopping; waiting for final result");
    if (!coordinator_.transition_state(core::TaskState::Transcribing)) {
      recording->stop_capture_and_abort_stream();  // no task would take its result
      co_return;
    }
    announce_transcribing();
    core::TaskContext& task = *coordinator_.current();
    // Normally set when streaming began, and that time is kept. The one-shot path sets it at the
    // stop, because its recognition starts there.
    if (!task.asr_start_at) {
      task.asr_start_at = common::now_iso(environment_.clock);
    }
    (void)environment_.async_runtime.spawn(
        wait_for_streaming(std::move(*recording->streaming_task), command_tx_, std::move(copies)));
    co_return;
  }

  // A refused transition means that no task would take the text. The stop flag is already set, so
  // closing the frames is what remains to be done.
  if (!coordinator_.transition_state(core::TaskState::Transcribing)) {
    recording->capture_session.frames.close();
    co_return;
  }
  announce_transcribing();
  // Needs no test for null: the transition has just succeeded and nothing was awaited in between.
  coordinator_.current()->asr_start_at = common::now_iso(environment_.clock);

  const std::string base_url = voice_base_url();
  const core::Domain domain = current_domain();
  std::vector<std::string> hotwords = dictionary_hotword_terms(domain);
  if (!hotwords.empty()) {
    common::log::write("[runtime] ASR hotwords: {} (domain={})", hotwords.size(), common::variant_name(domain));
  }
  const bool byok_requested = byok_recognition_requested(recording_.env);
  std::optional<std::string> byok_key;
  // Awaited here, so the command loop is held until the key is read or credential_read_limit runs
  // out, 3000 ms by default.
  if (byok_requested) {
    byok_key = co_await read_byok_key();
  }
  // Looked up again after the wait for the key, because a pointer taken before it may no longer be
  // valid.
  const core::TaskContext* task = coordinator_.current();
  std::optional<std::string> trace_id = task ? std::optional(task->trace_id) : std::nullopt;
  // A missing key does not end the recording: the request goes out without one and uses the proxy.
  // With mock recognition no key is needed, so nothing is reported.
  if (byok_requested && !byok_key && !mock_asr_enabled(recording_.env)) {
    common::log::write("[runtime] ASR_DEV_PROVIDER=deepgram_byok set but DPAPI key missing; use proxy");
    (void)environment_.async_runtime.spawn_blocking(
        [telemetry = telemetry_, error = core::ErrorLog{.trace_id = trace_id,
                                                        .task_id = task ? std::optional(task->task_id) : std::nullopt,
                                                        .error_code = "ERR_SEC_002",
                                                        .stage = "asr_submit",
                                                        .message = "BYOK opt-in but key missing"}] {
          // Runs on the blocking pool, so writing the entry does not delay the request. The
          // captures are copies, which do not depend on the task still being there.
          telemetry->record_error(error);
        });
  }

  // The frames, language and key are moved in, as the recording is not used again. Without a
  // current task the trace id is empty.
  core::TranscriptionRequest request{.frames = std::move(recording->capture_session.frames),
                                     .capture_rate = recording->capture_session.sample_rate,
                                     .base_url = base_url,
                                     .trace_id = trace_id.value_or(std::string{}),
                                     .hotwords = std::move(hotwords),
                                     .language = std::move(recording->language),
                                     .byok_key = std::move(byok_key)};
  (void)environment_.async_runtime.spawn(
      wait_for_one_shot(recording_.asr, std::move(request), command_tx_, std::move(copies)));
}

// Called after the transition has succeeded. Unlike the start, it sends the task's actual press
// type, so a press announced as pending is resolved here.
void AppRuntime::announce_transcribing() {
  const core::TaskContext* task = coordinator_.current();
  emit_event("task_state_changed",
             TaskStatePayload{"transcribing", task ? task->trace_id : std::string{}, std::nullopt,
                              task ? std::optional(std::string(common::to_word(task->press_type))) : std::nullopt});
  update_read_model(read_model_change::ToTranscribing{});
}

// Gives no key in each of these cases: the store or lock is absent, the lock stays taken, the read
// is too slow or fails, or no key is stored. The log tells some of them apart, the caller cannot.
boost::asio::awaitable<std::optional<std::string>> AppRuntime::read_byok_key() {
  if (!recording_.credentials || !recording_.credential_lock) {
    co_return std::nullopt;
  }
  // One limit for the lock and the read together: a slow keychain must not hold the command loop.
  const std::chrono::milliseconds limit = recording_.timings.credential_read_limit;
  // A steady clock, so a change of the system time cannot stretch or shorten the limit.
  const auto started = environment_.clock.steady_now();
  auto permit = co_await recording_.credential_lock->acquire_for(environment_.timers, limit);
  if (!permit) {
    common::log::write("[runtime] credential lock not free within {} ms; reading no bring-your-own key", limit.count());
    co_return std::nullopt;
  }
  // The read gets its own pointers to the store and the keychain, because it may go on after this
  // coroutine has given up. `mutable` allows the permit to be moved out of the capture.
  auto read = environment_.async_runtime.spawn_blocking(
      [credentials = recording_.credentials, keychain = recording_.keychain, permit = std::move(*permit)]() mutable {
        // The permit belongs to the read and not to the waiting coroutine. After a timeout the
        // lock therefore stays taken until the keychain answers, and no second read starts beside
        // the first.
        const common::AsyncSemaphore::Permit held = std::move(permit);  // released when the read ends
        return credentials->retrieve_blocking(kByokKeyName);
      });
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(environment_.clock.steady_now() - started);
  // With a limit of 3000 ms and 1200 ms spent on the lock, 1800 ms are left for the read. If 3050
  // ms have passed, the difference of -50 is raised to 0.
  const std::chrono::milliseconds remaining = std::max(limit - spent, std::chrono::milliseconds{0});
  std::optional<common::TaskOutcome<std::optional<std::string>>> outcome =
      co_await common::join_within(std::move(read), environment_.timers, remaining);
  // Three layers are opened in turn: empty here means out of time, the next test catches a read
  // that threw, and the innermost value may still be empty when no key is stored.
  if (!outcome) {
    common::log::write("[runtime] keychain read not done within {} ms; reading no bring-your-own key", limit.count());
    co_return std::nullopt;
  }
  if (!*outcome) {
    common::log::write("[runtime] keychain read failed: {}", outcome->error().text);
    co_return std::nullopt;
  }
  co_return std::move(**outcome);
}

}  // namespace talvoro::app
