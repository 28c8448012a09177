#pragma once

// The dictation runtime: owns the task coordinator, the timers and the handles of the services the
// dictation flow needs, and consumes the command queue in one loop (`run_loop`). Once the loop runs it
// is the only code that touches the runtime's state; spawned work reports back through the queue.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/read_model/app_read_model.hpp"
#include "app/runtime/active_recording.hpp"
#include "app/runtime/read_model_change.hpp"
#include "app/runtime/recording_services.hpp"
#include "common/async_runtime/async_runtime.hpp"
#include "common/async_runtime/timers.hpp"
#include "common/clock.hpp"
#include "common/guarded.hpp"
#include "common/log.hpp"
#include "core/auto_dict_edit_tracker/auto_dict_edit_tracker.hpp"
#include "core/domain_models/focus_snapshot.hpp"
#include "core/domain_models/press_type.hpp"
#include "core/help_me_do_task_manager/help_me_do_task_manager.hpp"
#include "core/history_service/history_service.hpp"
#include "core/preferences_service/preferences_service.hpp"
#include "core/result_center/result_center.hpp"
#include "core/runtime_vocabulary/command_queue.hpp"
#include "core/runtime_vocabulary/recording_state_flag.hpp"
#include "core/task_coordinator/task_archive.hpp"
#include "core/task_coordinator/task_coordinator.hpp"
#include "core/telemetry_service/telemetry_service.hpp"
#include "framework/app_handle.hpp"
#include "platform/windows/audio/windows_audio_capture.hpp"

namespace talvoro::app {

// Whether audio ducking is on; shared with the bounded quit, which restores it.
using AudioDuckingHandle = std::shared_ptr<common::Guarded<bool>>;

// Where the runtime's work runs and how it tells the time.
struct RuntimeEnvironment {
  common::AsyncRuntime& async_runtime;
  const common::Clock& clock = common::system_clock();
  common::Timers& timers = common::steady_timers();
};

class AppRuntime {
 public:
  // The frame-channel capacity the input unit is prewarmed with.
  static constexpr std::size_t kPrewarmFrameCapacity = 65536;

  // Cannot fail. Resets the recording-state flag; history is absent until the start-up sets it.
  AppRuntime(RuntimeEnvironment environment, core::RuntimeCommandReceiver command_rx,
             core::RuntimeCommandSender command_tx, std::shared_ptr<const core::TelemetryService> telemetry,
             framework::AppHandle app_handle, SharedReadModel read_model,
             std::shared_ptr<core::PreferencesService> preferences,
             std::shared_ptr<core::HelpMeDoTaskManager> help_me_do_tasks,
             std::shared_ptr<core::ResultCenter> result_center, AudioDuckingHandle audio_ducking_handle,
             std::shared_ptr<core::RecordingStateFlag> recording_state,
             std::shared_ptr<platform::WindowsAudioCapture> audio_capture);

  AppRuntime(const AppRuntime&) = delete;
  AppRuntime& operator=(const AppRuntime&) = delete;

  // Only with a database; finished tasks then also get a history row.
  void set_history_service(std::shared_ptr<core::HistoryService> history) { history_ = std::move(history); }

  // Handles the queue's commands one at a time until every sender is gone; the runtime keeps a sender
  // of its own, so in practice until the shutdown aborts the loop's task. The runtime, and with it its
  // share of every service, is dropped when it returns.
  static boost::asio::awaitable<void> run_loop(std::unique_ptr<AppRuntime> runtime);

  // One command through the dispatch table, to the end of its handler.
  boost::asio::awaitable<void> dispatch(core::RuntimeCommand command);

  // --- events and the read model ---
  template <typename Payload>
  void emit_event(std::string_view name, const Payload& payload) const {
    if (auto emitted = app_handle_.emit(name, to_json(payload)); !emitted) {
      common::log::write("[runtime] emit event failed: event={}, err={}", name, emitted.error());
    }
  }
  void update_read_model(const ReadModelChange& change) const;

  // --- the ends of tasks; none of them fails or waits for the disk ---
  // The end state to the pages and the read model, then the trace and history row off the loop.
  void persist_archive(core::TaskArchive archive);
  // A failure the user is told of: the notice, the error-log line, then the archive.
  void record_error_and_persist(std::string code, std::string message, core::TaskArchive archive);
  // A failure that ends without a notice; the archive, if any, is only used for its ids.
  void silently_return_to_idle(std::string code, std::string message, std::optional<core::TaskArchive> archive);
  // Into the recent results and announced, unless the text is blank.
  void store_recent_text_result(std::optional<std::string> task_id, std::string trace_id,
                                std::optional<std::string> instruction, std::string text,
                                std::optional<std::string> provider, std::optional<std::string> source_label);
  // A history row for a text result that did not come from dictation: the trace's row is updated, or
  // a new one inserted.
  void persist_text_result_archive(std::optional<std::string> task_id, std::string trace_id, core::PressType press_type,
                                   core::FocusSnapshot focus, std::optional<std::string> source_text, std::string text,
                                   std::optional<std::string> provider, std::string result);

  // --- recording start and stop ---
  // Opens a dictation: sign-in gate, capture, task, recognition start and the per-recording timers.
  // Awaits the capture's start answer, so no other command is handled meanwhile.
  boost::asio::awaitable<void> start_recording_with_press_type(core::PressType press_type,
                                                               RecordingStartSource source);
  // Stops and forgets the recording and its task, leaving no history, archive or notice.
  boost::asio::awaitable<void> cancel_active_recording_without_history();
  // Ends the recording after its post-roll and hands it to recognition, which posts one worker result.
  boost::asio::awaitable<void> handle_stop_recording();

  // --- what recording start and stop use ---
  static constexpr std::chrono::milliseconds kHoldThreshold{500};
  static constexpr std::chrono::milliseconds kThirdKeyHoldThreshold{500};
  static constexpr std::chrono::milliseconds kDuckingDelay{220};
  static constexpr std::chrono::milliseconds kRecordingTimeout{600'000};
  // Set by the start-up before the loop runs.
  void set_recording_services(RecordingServices services) { recording_ = std::move(services); }
  // The hotword terms of the domain in dictionary order; none when the dictionary lock is poisoned.
  std::vector<std::string> dictionary_hotword_terms(core::Domain domain) const;

  // --- timers and ducking of the trigger keys ---
  void cleanup_trigger_timers();
  void stop_audio_ducking() const;

  core::TaskCoordinator& coordinator() { return coordinator_; }

 private:
  // Commands whose handlers are not built yet.
  template <typename Command>
  boost::asio::awaitable<void> handle(Command command);

  boost::asio::awaitable<void> handle(core::user::UndoKeyPressed command);
  boost::asio::awaitable<void> handle(core::user::CancelCurrentTask command);
  boost::asio::awaitable<void> handle(core::worker::AsrFinal command);
  boost::asio::awaitable<void> handle(core::worker::Organized command);
  boost::asio::awaitable<void> handle(core::worker::Failed command);
  boost::asio::awaitable<void> handle(core::worker::Injected command);
  boost::asio::awaitable<void> handle(core::worker::ShortOrganized command);
  boost::asio::awaitable<void> handle(core::worker::TranslationFailed command);
  boost::asio::awaitable<void> handle(core::user::AutoDictEditMutation command);
  boost::asio::awaitable<void> handle(core::internal::AutoDictCacheSnapshot command);

  boost::asio::awaitable<void> run_coordinator(core::RuntimeCommand command);
  boost::asio::awaitable<void> execute_side_effect(std::optional<core::SideEffect> effect);
  boost::asio::awaitable<void> complete_short_press_with_text(std::string text);
  boost::asio::awaitable<void> handle_translation_failed(std::string text, std::string code, std::string message);
  void maybe_spawn_auto_dict_snapshot(const core::FocusSnapshot& focus);
  void prewarm_audio_capture() const;
  void record_runtime_error(std::string code, std::string message, std::optional<std::string> trace_id,
                            std::optional<std::string> task_id) const;
  std::shared_ptr<core::HistoryStore> history_store() const;

  RuntimeEnvironment environment_;
  core::RuntimeCommandReceiver command_rx_;
  core::RuntimeCommandSender command_tx_;
  std::shared_ptr<const core::TelemetryService> telemetry_;
  std::shared_ptr<core::HistoryService> history_;
  core::TaskCoordinator coordinator_;
  std::shared_ptr<platform::WindowsAudioCapture> audio_capture_;
  std::shared_ptr<core::PreferencesService> preferences_;
  SharedReadModel read_model_;
  framework::AppHandle app_handle_;
  std::optional<ActiveRecording> active_recording_;
  std::optional<common::JoinHandle<void>> hold_timer_;
  std::optional<common::JoinHandle<void>> third_key_timer_;
  std::optional<std::string> third_key_candidate_trace_;
  std::optional<common::JoinHandle<void>> recording_timeout_timer_;
  std::shared_ptr<core::HelpMeDoTaskManager> help_me_do_tasks_;
  std::shared_ptr<core::ResultCenter> result_center_;
  AudioDuckingHandle audio_ducking_handle_;
  core::AutoDictEditTracker auto_dict_tracker_;
  bool translation_confirmed_ = false;
  bool key_up_consumed_by_resume_ = false;

  // --- recording start and stop ---
  struct PendingContextRead {
    std::string trace_id;
    common::JoinHandle<platform::UiaContext> read;
  };
  boost::asio::awaitable<core::FocusSnapshot> capture_focus() const;
  // The context baseline of the trace, and the read around the caret unless the focus is sensitive.
  void begin_context_capture(const core::TaskContext& task);
  // A capture that did not start: a third-key recording disappears, any other fails silently.
  boost::asio::awaitable<void> end_failed_capture_start(RecordingStartSource source, std::string code,
                                                        std::string message);
  // The domain of the current task's focus (the default focus without a task).
  core::Domain current_domain() const;
  std::string voice_base_url() const;
  boost::asio::awaitable<std::optional<std::string>> read_byok_key();
  // "transcribing" to the pages and the read model.
  void announce_transcribing();

  RecordingServices recording_;
  std::optional<core::ContextBaseline> context_baseline_;
  std::optional<PendingContextRead> pending_context_read_;
};

}  // namespace talvoro::app
