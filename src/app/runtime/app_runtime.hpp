#pragma once

// The dictation runtime: owns the task coordinator, the timers and the handles of the services the
// dictation flow needs, and consumes the command queue in one loop (`run_loop`). Once the loop runs it
// is the only code that touches the runtime's state; spawned work reports back through the queue.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/read_model/app_read_model.hpp"
#include "app/read_model/event_payloads.hpp"
#include "app/runtime/active_recording.hpp"
#include "app/runtime/auto_dict_learning.hpp"
#include "app/runtime/read_model_change.hpp"
#include "app/runtime/recording_services.hpp"
#include "app/runtime/replace_selection_outcome.hpp"
#include "app/runtime/text_services.hpp"
#include "common/async_runtime/async_runtime.hpp"
#include "common/async_runtime/timers.hpp"
#include "common/clock.hpp"
#include "common/guarded.hpp"
#include "common/log.hpp"
#include "core/auto_dict_edit_tracker/auto_dict_edit_tracker.hpp"
#include "core/auto_dict_observer/auto_dict_rate_limit.hpp"
#include "core/domain_models/focus_snapshot.hpp"
#include "core/domain_models/press_type.hpp"
#include "core/help_me_do_task_manager/help_me_do_task_manager.hpp"
#include "core/history_service/history_service.hpp"
#include "core/inject_context_cache/inject_context_cache.hpp"
#include "core/injector/injector.hpp"
#include "core/local_intent_router/local_intent_router.hpp"
#include "core/organizer/rewrite_intent.hpp"
#include "core/post_insert_action_manager/post_insert_action_manager.hpp"
#include "core/preferences_service/preferences_service.hpp"
#include "core/result_center/result_center.hpp"
#include "core/runtime_vocabulary/command_queue.hpp"
#include "core/runtime_vocabulary/recording_state_flag.hpp"
#include "core/task_coordinator/task_archive.hpp"
#include "core/task_coordinator/task_coordinator.hpp"
#include "core/telemetry_service/telemetry_service.hpp"
#include "core/user_dictionary_service/user_dictionary_service.hpp"
#include "core/waiting_insert/waiting_insert_manager.hpp"
#include "framework/app_handle.hpp"
#include "platform/windows/audio/windows_audio_capture.hpp"
#include "platform/windows/text_input/selection_replacer.hpp"

namespace talvoro::app {

// Whether audio ducking is on; shared with the bounded quit, which restores it.
using AudioDuckingHandle = std::shared_ptr<common::Guarded<bool>>;

// The text a result card shows: none when it is blank after trimming, else the text itself when
// `keep_text_as_is`, otherwise trimmed.
std::optional<std::string> prepare_result_card_text(std::string_view text, bool keep_text_as_is);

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
  // Busy hints closer together than this show one notice.
  static constexpr std::chrono::milliseconds kBusyHintThrottle{2000};

  // Cannot fail. Resets the recording-state flag; history is absent until the start-up sets it.
  AppRuntime(RuntimeEnvironment environment, core::RuntimeCommandReceiver command_rx,
             core::RuntimeCommandSender command_tx, std::shared_ptr<const core::TelemetryService> telemetry,
             framework::AppHandle app_handle, SharedReadModel read_model,
             std::shared_ptr<core::PreferencesService> preferences,
             std::shared_ptr<core::HelpMeDoTaskManager> help_me_do_tasks,
             std::shared_ptr<core::ResultCenter> result_center, AudioDuckingHandle audio_ducking_handle,
             std::shared_ptr<core::RecordingStateFlag> recording_state,
             std::shared_ptr<platform::WindowsAudioCapture> audio_capture);

  // A recording still open (the process ends during it) is released: its microphone closes and its
  // streaming task ends while the contexts still run.
  ~AppRuntime();
  AppRuntime(const AppRuntime&) = delete;
  AppRuntime& operator=(const AppRuntime&) = delete;

  // Only with a database; finished tasks then also get a history row.
  void set_history_service(std::shared_ptr<core::HistoryService> history) { history_ = std::move(history); }

  // --- services of the trigger keys and the result card; each has a working default ---
  // Default: an empty in-memory store on the runtime's clock.
  void set_waiting_insert_manager(std::shared_ptr<core::WaitingInsertManager> manager) {
    waiting_insert_ = std::move(manager);
  }
  // Shared with the pages. Default: a window of its own on the runtime's clock.
  void set_post_insert_actions(std::shared_ptr<core::PostInsertActionManager> manager) {
    post_insert_actions_ = std::move(manager);
  }
  // Default: an empty in-memory cache on the runtime's clock.
  void set_inject_context_cache(std::unique_ptr<core::InjectContextCache> cache);

  // --- services of the text pipelines and the insert; set by the start-up before the loop runs ---
  void set_text_services(TextServices services) { text_ = std::move(services); }
  void set_insert_services(InsertServices services) { insert_ = std::move(services); }

  // --- help-me-do and auto-dictionary learning ---
  // Default: the built-in keyword gate.
  void set_intent_router(std::shared_ptr<const core::LocalIntentRouter> router) { intent_router_ = std::move(router); }
  // Only with a database; without it no learned term is written.
  void set_user_dictionary_service(std::shared_ptr<core::UserDictionaryService> service) {
    user_dictionary_ = std::move(service);
  }
  // Hands the field's text read just before a send to auto-dictionary learning, which runs in a task of
  // its own; the send does not wait for it. `trigger` names the send in the logs.
  void dispatch_auto_dict_presend(core::FocusSnapshot focus, std::string text, std::string_view trigger);

  // Handles the queue's commands one at a time until every sender is gone; the runtime keeps a sender
  // of its own, so in practice until the shutdown aborts the loop's task. The runtime, and with it its
  // share of every service, is dropped when it returns.
  static boost::asio::awaitable<void> run_loop(std::unique_ptr<AppRuntime> runtime);

  // One command through the dispatch table, to the end of its handler.
  boost::asio::awaitable<void> dispatch(core::RuntimeCommand command);

  // Carries out the coordinator's answer to a command (nothing for none): tells the pages and the read
  // model, then runs or starts the work it asks for. Ends the task on a failure or a long-organize card.
  boost::asio::awaitable<void> execute_side_effect(std::optional<core::SideEffect> effect);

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
  // Stops the capture and aborts the streaming task of the active recording, and forgets it.
  void release_active_recording();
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
  // Aborts the hold, third-key and recording-limit timers and forgets the key gesture in progress.
  void cleanup_trigger_timers();
  void stop_audio_ducking() const;

  // --- the result card and the waiting insert ---
  // Shows a text on the card and keeps it as the waiting insert, with `guard` or else the guard stored
  // for `task_id`. A text blank after trimming shows nothing and leaves the waiting insert as it was;
  // `keep_text_as_is` keeps the surrounding white space of the rest. Should the card not get the text,
  // the recent results keep it as well, so it outlives the waiting insert.
  void show_text_result_card_with_replace_guard(std::string text, std::string provider, std::string trace_id,
                                                core::FocusSnapshot focus, std::optional<std::string> task_id,
                                                std::optional<std::string> context_source,
                                                std::optional<core::ReplaceSelectionGuard> guard, bool keep_text_as_is,
                                                core::PressType press_type);
  // To the "result-card" window only; false when the card did not get it (no window: logged, the
  // pending copy stays for the ready handshake; or a failed emit).
  bool emit_result_card_show_to_result_card(const ResultCardShowPayload& payload) const;
  void emit_replace_selection_result(std::string task_id, bool ok, std::string code, std::string message) const;
  void emit_result_card_insert_failed(std::uint64_t text_chars) const;
  // Default: the platform's, which refuses both steps.
  void set_selection_replacer(std::shared_ptr<platform::SelectionReplacer> replacer) {
    selection_replacer_ = std::move(replacer);
  }

  // --- the insert, for every road that pastes ---
  // The injector on the blocking pool, awaited; nothing is pasted without an injector. The injector
  // saves every item of the clipboard itself and puts them back after the paste, so a copied image or
  // rich text survives a dictation, a resumed insert and a pasted help-me-do answer alike.
  boost::asio::awaitable<core::InjectOutcome> inject_on_pool(core::InjectRequest request, core::FocusSnapshot current);
  // Puts the text on the clipboard (the fallback of an insert that failed); false when it was refused.
  boost::asio::awaitable<bool> write_clipboard_text(std::string text);
  // The current focus is still the snapshot's, and not a sensitive window.
  boost::asio::awaitable<bool> focus_still_matches_for_snapshot(core::FocusSnapshot snapshot);

  // --- the dictionary's aliases, for every text pipeline ---
  struct AliasPass {
    std::string text;
    std::size_t replacements = 0;
    std::vector<core::RewriteDictionaryAliasCandidate> candidates;
  };
  // `stage` names the pipeline in the log ("short_press", "long_press"); a poisoned dictionary lock
  // gives the text unchanged.
  AliasPass apply_dictionary_aliases_for_domain(std::string_view text, std::string_view stage,
                                                core::Domain domain) const;

  core::TaskCoordinator& coordinator() { return coordinator_; }
  ActiveRecording* active_recording() { return active_recording_ ? &*active_recording_ : nullptr; }
  void set_active_recording(ActiveRecording recording) { active_recording_ = std::move(recording); }
  const std::optional<ResultCardShowPayload>& pending_result_card() const { return pending_result_card_; }
  std::map<std::string, core::ReplaceSelectionGuard>& replace_guards() { return replace_guards_; }

 private:
  // The trigger keys, role captures and their timers.
  boost::asio::awaitable<void> handle(core::user::MainKeyDown command);
  boost::asio::awaitable<void> handle(core::user::MainKeyUp command);
  boost::asio::awaitable<void> handle(core::user::ThirdKeyDown command);
  boost::asio::awaitable<void> handle(core::user::ThirdKeyUp command);
  boost::asio::awaitable<void> handle(core::user::RoleCaptureStart command);
  boost::asio::awaitable<void> handle(core::user::RoleCaptureStop command);
  boost::asio::awaitable<void> handle(core::user::RoleCaptureCancel command);
  boost::asio::awaitable<void> handle(core::user::RoleCaptureBusyHint command);
  boost::asio::awaitable<void> handle(core::internal::StartHoldThresholdElapsed command);
  boost::asio::awaitable<void> handle(core::internal::ThirdKeyHoldThresholdElapsed command);
  boost::asio::awaitable<void> handle(core::internal::RecordingTimeout command);
  boost::asio::awaitable<void> handle(core::internal::EnableAudioDuckingDeferred command);

  boost::asio::awaitable<void> handle(core::user::UndoKeyPressed command);
  boost::asio::awaitable<void> handle(core::user::SendActionPressed command);
  boost::asio::awaitable<void> handle(core::user::CancelCurrentTask command);
  boost::asio::awaitable<void> handle(core::worker::AsrFinal command);
  boost::asio::awaitable<void> handle(core::worker::Organized command);
  boost::asio::awaitable<void> handle(core::worker::Failed command);
  boost::asio::awaitable<void> handle(core::worker::Injected command);
  boost::asio::awaitable<void> handle(core::worker::ShortOrganized command);
  boost::asio::awaitable<void> handle(core::worker::TranslationFailed command);
  boost::asio::awaitable<void> handle(core::user::AutoDictEditMutation command);
  // The result card's follow-ups of a waiting insert.
  boost::asio::awaitable<void> handle(core::user::ResumeInsert command);
  boost::asio::awaitable<void> handle(core::user::DismissPendingInsert command);
  boost::asio::awaitable<void> handle(core::user::ReplaceSelection command);
  boost::asio::awaitable<void> handle(core::internal::ResultCardReady command);
  boost::asio::awaitable<void> handle(core::internal::ResultCardClosed command);
  boost::asio::awaitable<void> handle(core::internal::AutoDictCacheSnapshot command);
  boost::asio::awaitable<void> handle(core::user::AutoDictSendIntent command);
  boost::asio::awaitable<void> handle(core::user::PrepareAgentInsert command);
  boost::asio::awaitable<void> handle(core::worker::HelpMeDoCompleted command);
  boost::asio::awaitable<void> handle(core::worker::HelpMeDoFailed command);

  boost::asio::awaitable<void> handle_main_key_down();
  boost::asio::awaitable<void> handle_main_key_up();
  boost::asio::awaitable<void> handle_third_key_down();
  boost::asio::awaitable<void> handle_third_key_up();
  boost::asio::awaitable<void> handle_role_capture_start(core::CaptureIntent intent);
  boost::asio::awaitable<void> handle_role_capture_stop();
  boost::asio::awaitable<void> handle_role_capture_cancel();
  void handle_role_capture_busy_hint();
  void handle_hold_threshold_elapsed(const std::string& trace_id);
  void handle_third_key_hold_elapsed(const std::string& trace_id);
  boost::asio::awaitable<void> handle_recording_timeout(const std::string& trace_id);
  void handle_enable_audio_ducking_deferred(const std::string& trace_id);
  // A main-key press that finds a fresh waiting insert for the frontmost window inserts it instead.
  boost::asio::awaitable<bool> resume_pending_insert_on_key_down();
  // "task_state_changed" for the recording in progress, whose press type just settled.
  void announce_recording_press_type(core::PressType press_type);

  boost::asio::awaitable<void> run_coordinator(core::RuntimeCommand command);
  // The state word to the pages with the current task's trace id, no domain and the given press type.
  void announce_state(std::string_view state, std::optional<core::PressType> press_type);
  void fail_task_path(core::side_effect::FailTask effect);
  void show_long_organize_result_card(core::side_effect::ShowLongOrganizeResultCard effect);
  // Handlers of the pipelines, injection, undo and completion.
  boost::asio::awaitable<void> handle_short_press_pipeline(std::string text);
  boost::asio::awaitable<void> handle_long_press_pipeline(std::string text, core::RouteDecision route);
  boost::asio::awaitable<void> handle_translation_pipeline(std::string text,
                                                           std::optional<std::string> source_language,
                                                           std::optional<std::string> destination);
  boost::asio::awaitable<void> handle_help_me_do_pipeline(std::string text);
  boost::asio::awaitable<void> handle_inject_and_complete(std::string text);
  boost::asio::awaitable<void> handle_start_undo_window_with_text(std::string text);
  // The same up to the send: the undo window armed, the task completed and archived; answers whether
  // the send on completion follows.
  bool start_undo_window_with_text(std::string text);
  boost::asio::awaitable<void> handle_undo();
  boost::asio::awaitable<void> handle_send_action();
  void handle_task_completed();
  boost::asio::awaitable<void> complete_short_press_with_text(std::string text);
  // A text left empty (or blank) for the paste ends its task silently as "ERR_ASR_004".
  void end_task_with_empty_text();
  // The end of a text that is not pasted: archived with `result`, idle, then shown on the result card.
  void complete_to_result_card(std::string text, std::string_view result, std::string_view provider);
  // A task that ends without the coordinator's own end: its duration, its archive with `result` as a
  // success, no task left, and the pages and the read model idle.
  void archive_ended_task(std::string_view result);
  // After a paste: the coordinator's answer to `Injected` carried out (the undo window, the task's end,
  // or its failure, logged after `failure_log`); answers whether the send on completion follows. Not a
  // coroutine, so that it runs as the paste's wait returns: a stop that came during the paste ends the
  // handler at its next wait, and the text already in the field must still get its archive.
  bool settle_injected(std::string text, std::size_t chars, std::string_view failure_log);
  // The caret context of the short pipeline's model-first rewrite: the pending read of this task's trace,
  // or the empty context.
  boost::asio::awaitable<platform::UiaContext> take_pending_context_read();
  boost::asio::awaitable<void> handle_translation_failed(std::string text, std::string code, std::string message);
  // --- the result card ---
  void handle_result_card_ready();
  void handle_result_card_closed();
  boost::asio::awaitable<void> handle_resume_insert();
  // A resumed text that could not be pasted goes to the clipboard, and its task ends.
  boost::asio::awaitable<void> resume_insert_copied(std::string text, std::string_view clipboard_failure_log);
  void handle_dismiss_pending_insert();
  boost::asio::awaitable<void> handle_replace_selection(std::string task_id);
  // The replace flow up to its answer code.
  boost::asio::awaitable<ReplaceSelectionOutcome> replace_selection(const std::string& task_id);
  // The selection as it is now is the one `fingerprint` was taken of.
  bool selection_matches(const core::SelectionFingerprint& fingerprint, std::string_view selection) const;
  // Forgets the pending card payload and the replace guard of its task.
  void forget_pending_result_card();
  // "waiting_insert_changed" with no pending insert, shown on the feedback card.
  void announce_no_waiting_insert();
  // A dictated text whose card did not reach the page goes to the recent results too, where it outlives
  // the waiting insert. Help-me-do answers keep their own recent results.
  void keep_undelivered_card_text(const ResultCardShowPayload& payload, core::PressType press_type);
  void maybe_spawn_auto_dict_snapshot(const core::FocusSnapshot& focus);
  void abort_auto_dict_snapshot();
  auto_dict::FieldReads auto_dict_field_reads() const;
  auto_dict::LearningServices auto_dict_learning_services() const;

  // --- the help-me-do pipeline ---
  // The selected text the instruction refers to, when the context baseline of the dictation's trace
  // says so and the target application is still in front. Takes the baseline in every case.
  boost::asio::awaitable<std::optional<core::TextAttachmentDto>> capture_help_me_do_selection(
      std::string trace_id, core::FocusSnapshot target, std::string instruction);
  // Ends the dictation that carried the instruction: archived as dispatched, idle to the pages.
  void close_help_me_do_dictation();

  // --- help-me-do answers; they never touch the current dictation task ---
  boost::asio::awaitable<void> handle_help_me_do_completed(core::worker::HelpMeDoCompleted result);
  boost::asio::awaitable<void> handle_help_me_do_failed(core::worker::HelpMeDoFailed result);
  void handle_prepare_agent_insert(std::string task_id, std::string text);
  // Pastes an answer into the instruction's target, given the focus the caller just found matching it;
  // true when it was pasted: the send-or-undo window is then open and the task marked read (nobody
  // needs to read it on a card).
  boost::asio::awaitable<bool> paste_help_me_do_text(std::string task_id, std::string text,
                                                     core::FocusSnapshot target, core::FocusSnapshot current);
  void show_help_me_do_result_card_with_replace_guard(std::string text, std::string provider, std::string trace_id,
                                                      std::string task_id, core::FocusSnapshot target,
                                                      std::optional<std::string> context_source,
                                                      std::optional<core::ReplaceSelectionGuard> guard);
  // "help_me_do_task_upsert" with the task's page projection and the counters.
  void emit_task_upsert(const core::HelpMeDoTask& task) const;
  // The guard kept for a task's card, taken out of the map.
  std::optional<core::ReplaceSelectionGuard> take_replace_guard(const std::string& task_id);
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
  std::shared_ptr<core::WaitingInsertManager> waiting_insert_;
  std::shared_ptr<core::PostInsertActionManager> post_insert_actions_;
  std::optional<ResultCardShowPayload> pending_result_card_;
  std::map<std::string, core::ReplaceSelectionGuard> replace_guards_;  // by task id
  std::shared_ptr<platform::SelectionReplacer> selection_replacer_;
  std::shared_ptr<const core::LocalIntentRouter> intent_router_;
  std::shared_ptr<core::UserDictionaryService> user_dictionary_;
  // Shared with the learning tasks, which take a slot before they write.
  std::shared_ptr<common::Guarded<core::AutoDictRateLimit>> auto_dict_rate_limit_;
  std::optional<common::JoinHandle<void>> auto_dict_snapshot_task_;
  std::optional<std::chrono::steady_clock::time_point> last_busy_hint_at_;
  bool main_key_down_ = false;
  bool third_key_down_ = false;
  bool translation_confirmed_ = false;
  bool key_up_consumed_by_resume_ = false;

  // --- recording start and stop ---
  struct PendingContextRead {
    std::string trace_id;
    common::JoinHandle<platform::UiaContext> read;
  };
  // How the focus is read, on the loop and in the tasks it spawns.
  FocusReads focus_reads() const;
  // The frontmost application; an error text when the snapshot did not come back in time.
  boost::asio::awaitable<std::expected<core::FocusSnapshot, std::string>> capture_focus() const;
  // The same for the checks after a recording: a snapshot that did not come back is logged and reads as
  // an empty one, which matches no target, so the text takes its fallback instead of a blind paste.
  boost::asio::awaitable<core::FocusSnapshot> capture_focus_or_empty() const;
  // Brings the snapshot's application back to the front; false without a focus provider.
  boost::asio::awaitable<bool> activate_app(core::FocusSnapshot target) const;
  // The context baseline of the trace, and the read around the caret unless the focus is sensitive.
  void begin_context_capture(const core::TaskContext& task);
  // A capture that did not start: a third-key recording disappears, any other fails silently, with the
  // microphone guidance unless the microphone was not at fault.
  boost::asio::awaitable<void> end_failed_capture_start(RecordingStartSource source, std::string code,
                                                        std::string message, bool microphone_guidance = true);
  // The route and domain of the current task's focus (the default focus without a task).
  core::RouteDecision current_route() const;
  core::Domain current_domain() const;
  std::string voice_base_url() const;
  boost::asio::awaitable<std::optional<std::string>> read_byok_key();
  // "transcribing" to the pages and the read model.
  void announce_transcribing();

  RecordingServices recording_;
  std::optional<core::ContextBaseline> context_baseline_;
  std::optional<PendingContextRead> pending_context_read_;

  // --- the text pipelines and the insert ---
  TextServices text_;
  InsertServices insert_;
  // The tail of the last insert per window, for the overlap trims; touched only on the loop.
  common::Guarded<std::unique_ptr<core::InjectContextCache>> inject_context_cache_;
};

}  // namespace talvoro::app
