// The ends of tasks: what the pages and the read model are told on the loop, and the writes handed to
// the blocking pool. The trace and history writes and the retention clean-up share the serial lane, so a
// later text result of a trace always finds the row its archive wrote, and a text written just before a
// clean-up is cleaned up too, never written after it. A row waiting for a database another process
// holds locked keeps the lane until it is written, or until the stop gives the lane's writes up.

#include <utility>

#include "app/read_model/event_payloads.hpp"
#include "app/runtime/app_runtime.hpp"
#include "app/runtime/archive_writes.hpp"
#include "common/enum_words.hpp"
#include "common/utf8.hpp"

namespace talvoro::app {
namespace {

constexpr std::string_view kRuntimeStage = "runtime";

// With history-text saving off nothing the user said or saw stays behind: not the texts, not the title.
void blank_texts(core::TaskArchive& archive) {
  // The texts lose their value altogether, while the title becomes an empty string. The app name,
  // character count and timings stay in the archive.
  archive.raw_asr_text.reset();
  archive.final_text.reset();
  archive.focus.window_title.clear();
}

// Only a waiting-insert result keeps that state; every other result, failures included, ends in
// "idle".
std::string end_state_of(const core::TaskArchive& archive) {
  return std::string(archive.perf.result == core::archive_result::kWaitingInsert ? "waiting_insert" : "idle");
}

}  // namespace

// Null when the runtime has no history, so callers must check before using it.
std::shared_ptr<core::HistoryStore> AppRuntime::history_store() const {
  return history_ ? history_->store() : nullptr;
}

// Blanks the texts if saving is off, queues a retention clean-up, tells the pages and the read
// model, then queues the write. The announcements do not wait for the database, so a slow or
// locked one does not delay the return to idle.
void AppRuntime::persist_archive(core::TaskArchive archive) {
  // One snapshot serves both the saving switch and the retention period, so a change made
  // meanwhile cannot mix old and new settings.
  const core::UserPreferences preferences = preferences_->current();
  if (!preferences.save_history_text_enabled) {
    blank_texts(archive);
  }
  std::shared_ptr<core::HistoryStore> history = history_store();
  if (history) {
    // No period means no clean-up is queued. The job holds its own shared pointer, which keeps the
    // store alive until it has run.
    if (const auto retention = core::retention_period(preferences.history_text_retention)) {
      (void)environment_.async_runtime.spawn_serial([history, seconds = retention->count()] {
        clear_expired_history_text_logged(*history, seconds);
      });
    }
  }

  // Worked out, like the event and the read-model change, before the archive is moved into the
  // write job.
  const std::string state = end_state_of(archive);
  emit_event("task_state_changed", TaskStatePayload{state, archive.trace_id, std::nullopt, std::nullopt});
  update_read_model(read_model_change::Archived{.state = state,
                                                .trace_id = archive.trace_id,
                                                .result = archive.perf.result,
                                                .press_type = std::string(common::to_word(archive.press_type)),
                                                .duration_ms = archive.duration_ms});

  // The job owns all it uses and does not touch the runtime object. A null history is passed on as
  // it is, and the write is queued all the same.
  ArchiveSinks sinks{telemetry_, std::move(history), app_handle_,
                     pause_unless_given_up(environment_.async_runtime.writes_given_up())};
  (void)environment_.async_runtime.spawn_serial(
      [sinks = std::move(sinks), archive = std::move(archive)] { write_archive_blocking(sinks, archive); });
}

// Goes to the general blocking pool rather than the serial lane, so an error record has no fixed
// order relative to the archive writes. The error is built in the capture and owned by the job;
// both ids may be absent when no task was current.
void AppRuntime::record_runtime_error(std::string code, std::string message, std::optional<std::string> trace_id,
                                      std::optional<std::string> task_id) const {
  (void)environment_.async_runtime.spawn_blocking(
      [telemetry = telemetry_, error = core::ErrorLog{.trace_id = std::move(trace_id),
                                                      .task_id = std::move(task_id),
                                                      .error_code = std::move(code),
                                                      .stage = std::string(kRuntimeStage),
                                                      .message = std::move(message)}] {
        telemetry->record_error_blocking(error);
      });
}

// Reports a failed task that has an archive. The notice goes out before persist_archive announces
// the end state, so the pages learn the reason before they see the task end.
void AppRuntime::record_error_and_persist(std::string code, std::string message, core::TaskArchive archive) {
  cleanup_trigger_timers();
  stop_audio_ducking();
  emit_event("error_notice", ErrorNoticePayload{code, message});
  update_read_model(read_model_change::Failed{code, message});
  // The ids are copied here because the whole archive is moved away in the next statement.
  record_runtime_error(std::move(code), std::move(message), archive.trace_id, archive.task_id);
  persist_archive(std::move(archive));
}

// The quiet counterpart of record_error_and_persist: the read model goes to idle instead of failed
// and no notice is sent. The archive only supplies the ids for the error record and the event; it
// is not persisted, so no history row is written from here.
void AppRuntime::silently_return_to_idle(std::string code, std::string message,
                                         std::optional<core::TaskArchive> archive) {
  cleanup_trigger_timers();
  stop_audio_ducking();
  update_read_model(read_model_change::ToIdle{});
  std::optional<std::string> trace_id;
  std::optional<std::string> task_id;
  if (archive) {
    trace_id = archive->trace_id;
    task_id = archive->task_id;
  }
  // trace_id is passed as a copy because the event below still needs it; with no archive that
  // event carries an empty id.
  record_runtime_error(std::move(code), std::move(message), trace_id, std::move(task_id));
  emit_event("task_state_changed",
             TaskStatePayload{"idle", trace_id.value_or(std::string{}), std::nullopt, std::nullopt});
}

void AppRuntime::store_recent_text_result(std::optional<std::string> task_id, std::string trace_id,
                                          std::optional<std::string> instruction, std::string text,
                                          std::optional<std::string> provider,
                                          std::optional<std::string> source_label) {
  if (!result_center_) {
    return;  // a runtime built without a result center keeps no recent results
  }
  // trace_id is not moved, since the log line below still uses it.
  std::optional<core::RecentTextResult> stored =
      result_center_->add_text_result(std::move(task_id), trace_id, std::move(instruction), std::move(text),
                                      std::move(provider), std::move(source_label));
  // The result center may decline the text; then no event is sent, so the pages never hear of a
  // result that is not there.
  if (!stored) {
    return;
  }
  // Logs the length, not the text itself, so what the user dictated stays out of the log.
  common::log::write("[runtime] 最近文本结果已保存: id={}, trace={}, text_len={}", stored->result_id, trace_id,
                     common::utf8::char_count(stored->text));
  emit_event("recent_text_result_added", RecentTextResultAddedPayload{core::SafeRecentTextResult::from(*stored)});
}

// Saves a text result to history through an archive made from the arguments rather than from a
// current task. It emits no events and leaves the read model alone. The route is not computed:
// confidence is 1, the scene plain input, and the domain creative for HelpMeDo or general
// otherwise.
void AppRuntime::persist_text_result_archive(std::optional<std::string> task_id, std::string trace_id,
                                             core::PressType press_type, core::FocusSnapshot focus,
                                             std::optional<std::string> source_text, std::string text,
                                             std::optional<std::string> provider, std::string result) {
  const std::string trimmed(common::utf8::trim(text));
  if (trimmed.empty()) {
    return;
  }
  // A missing task id is derived from the trace, so trace "t1" gives "t1-result", and the same id
  // goes into both the archive and its perf trace.
  std::string archive_task_id = task_id ? std::move(*task_id) : trace_id + "-result";
  core::TaskArchive archive{
      .output_chars = common::utf8::char_count(trimmed),
      .duration_ms = std::nullopt,
      .trace_id = trace_id,
      .task_id = archive_task_id,
      .focus = std::move(focus),
      .perf = core::PerfTrace{.trace_id = trace_id,
                              .task_id = archive_task_id,
                              .press_type = press_type,
                              .organize_end_at = common::now_iso(environment_.clock),
                              .result = std::move(result)},
      .raw_asr_text = std::move(source_text),
      .final_text = trimmed,
      .rewrite_provider = std::move(provider),
      .route = core::RouteDecision{.confidence = 1.0F,
                                   .domain = press_type == core::PressType::HelpMeDo ? core::Domain::Creative
                                                                                     : core::Domain::General,
                                   .scene = core::Scene::PlainInput},
      .status = core::HistoryStatus::Success,
      .press_type = press_type,
      .length_hint = core::LengthHint::Normal,
  };
  std::shared_ptr<core::HistoryStore> history = history_store();
  if (!history) {
    return;
  }
  // The update mode has to match the archive: once the texts are blanked, OutputOnly tells the
  // writer that this is not a full-text update. The character count was taken earlier and
  // survives, so a 12-character result still records 12.
  TextResultUpdate update = TextResultUpdate::FullText;
  if (!preferences_->current().save_history_text_enabled) {
    blank_texts(archive);
    update = TextResultUpdate::OutputOnly;
  }
  (void)environment_.async_runtime.spawn_serial(
      [history = std::move(history), app_handle = app_handle_, archive = std::move(archive), update,
       pause = pause_unless_given_up(environment_.async_runtime.writes_given_up())] {
        // Running on the serial lane puts this after the archive write queued earlier for the same
        // trace.
        write_text_result_blocking(*history, app_handle, archive, update, pause);
      });
}

}  // namespace talvoro::app
