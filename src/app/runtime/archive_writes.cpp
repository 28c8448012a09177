/*
 * Stores a finished task as a history row and a timing trace, or carries a later text result into
 * the row, and then emits what was stored to the pages. History writes go through one retry
 * wrapper that repeats a try only while the database answers busy; the trace is tried once. Store
 * results travel as std::expected and end here in a log line, so the callers learn nothing of a
 * failure. The waiting is done on the calling thread, which is what holds a row's place ahead of
 * later jobs on a serial lane.
 */
#include "app/runtime/archive_writes.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "common/enum_words.hpp"
#include "common/log.hpp"

namespace talvoro::app {
namespace {

// `write` until it is done, fails otherwise than busy, or the pause is given up; the first busy try is
// said, once per row.
template <typename Write>
auto written_unless_given_up(const BusyPause& pause, std::string_view trace_id, Write write) {
  // The first try comes before any pause, so a free database costs no wait. With an empty `pause`
  // the loop is not entered and this result is returned as it stands.
  auto written = write();
  // The pauses run 50, 100, 200, 400, 800, then 1000 ms from there on, with no limit on the number
  // of tries. The error is judged again after each try, so a busy try followed by another kind of
  // failure ends the loop with that later error.
  for (auto next = kFirstBusyPause; pause && !written && core::is_database_busy(written.error());
       next = std::min(next * 2, kLongestBusyPause)) {
    // Doubling moves `next` off its first value after one round, which is what keeps the line from
    // repeating. This needs the first pause to stay shorter than the longest: were both 50 ms, it
    // would be logged in every round.
    if (next == kFirstBusyPause) {
      common::log::write("[history] database is locked by another process; the row of trace_id={} keeps its place "
                         "on the serial lane until the lock is let go",
                         trace_id);
    }
    // On giving up, `written` still holds the busy error, and the caller logs it like any other
    // failure.
    if (!pause(next)) {
      break;
    }
    written = write();
  }
  return written;
}

// The row is read back by its new id, so the pages are shown what the store holds and not what the
// archive asked for. Both steps fail with the same error type, which lets the retry wrapper treat
// them as one try.
std::expected<core::HistoryRecord, std::string> insert_and_read_back(core::HistoryStore& history,
                                                                     const core::TaskArchive& archive) {
  auto id = history.insert_history_blocking(archive);
  if (!id) {
    return std::unexpected(std::move(id.error()));
  }
  return history.query_history_by_id_blocking(*id);
}

std::string id_text(const std::optional<std::int64_t>& id) { return id ? std::to_string(*id) : std::string("none"); }

// The pages learn of stored rows from these events alone; a lost one is not worth a line here.
void announce_history_record(const framework::AppHandle& app_handle, core::HistoryRecord record) {
  (void)app_handle.emit("history_record_added", to_json(core::SafeHistoryRecord::from(std::move(record))));
}

// The line says what was written: the trace's line and row, one of them, or neither (a full disk).
std::optional<core::DebugTraceRow> write_trace(const core::TelemetryService& telemetry,
                                               const core::TaskArchive& archive) {
  core::RecordedTrace recorded = telemetry.record_trace_from_archive_blocking(archive);
  const std::string_view status = common::variant_name(archive.status);
  const std::string_view written = recorded.row ? (recorded.line_written ? "写入成功" : "(DB-only)")
                                                : (recorded.line_written ? "(JSONL-only)" : "写入失败");
  common::log::write("[telemetry] PerfTrace {}: trace_id={}, status={}", written, archive.perf.trace_id, status);
  // Only a stored row is handed on, so a trace that reached just the JSONL file raises no event.
  if (!recorded.row) {
    return std::nullopt;
  }
  return std::move(*recorded.row);
}

std::optional<core::HistoryRecord> write_history(core::HistoryStore& history, const core::TaskArchive& archive,
                                                 const BusyPause& pause) {
  auto record =
      written_unless_given_up(pause, archive.trace_id, [&] { return insert_and_read_back(history, archive); });
  // An error that arrives here is final: either it was not busy, or there was no pause to wait
  // with, or the wait was given up.
  if (!record) {
    common::log::write("[history] save_from_archive failed: {}", record.error());
    return std::nullopt;
  }
  common::log::write("[runtime] history saved id={} status={}", id_text(record->id),
                     common::variant_name(record->status));
  return std::move(*record);
}

}  // namespace

BusyPause pause_unless_given_up(std::stop_token given_up) {
  return [given_up = std::move(given_up)](std::chrono::milliseconds pause) {
    // Nothing ever notifies this condition variable; it and the mutex are local because the
    // stop-aware wait_for needs them. The predicate that stays false sends spurious wake-ups back
    // to waiting, so only the elapsed time or a stop request ends the wait.
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    (void)woken.wait_for(lock, given_up, pause, [] { return false; });
    // wait_for returns the predicate's value, false in both cases, so the token itself has to be
    // asked. A stop that arrives just as the time runs out also counts as given up.
    return !given_up.stop_requested();
  };
}

void write_archive_blocking(const ArchiveSinks& sinks, const core::TaskArchive& archive) {
  // The row first: the trace's line goes to a file that another process may hold locked, and a row
  // written behind it could be left for the stop to drop. The events keep their order after both.
  std::optional<core::HistoryRecord> record;
  if (sinks.history) {
    record = write_history(*sinks.history, archive, sinks.pause_when_busy);
  }
  // A failed or absent history row does not hold the trace back, but a busy one delays it until
  // the row's tries end. `telemetry` is used without a null check, unlike `history`, so it must be
  // set.
  std::optional<core::DebugTraceRow> trace = write_trace(*sinks.telemetry, archive);
  if (trace) {
    common::log::write("[telemetry] DebugTraceRow 写入成功: id={}, trace_id={}", trace->id, trace->trace_id);
  }
  if (record) {
    announce_history_record(sinks.app_handle, std::move(*record));
  }
  if (trace) {
    (void)sinks.app_handle.emit("debug_trace_updated", to_json(*trace));
  }
}

void clear_expired_history_text_logged(core::HistoryStore& history, std::int64_t retention_seconds) {
  // Tried once, without a pause: a busy database is logged as a failure here like any other error.
  auto cleared = history.clear_expired_history_text_blocking(retention_seconds);
  if (!cleared) {
    common::log::write("[history] lazy cleanup failed: {}", cleared.error());
  } else if (*cleared > 0) {
    common::log::write("[history] lazy cleaned expired text rows={} retention_secs={}", *cleared, retention_seconds);
  }
}

void write_text_result_blocking(core::HistoryStore& history, const framework::AppHandle& app_handle,
                                const core::TaskArchive& archive, TextResultUpdate update,
                                const BusyPause& pause_when_busy) {
  const bool full_text = update == TextResultUpdate::FullText;
  // There are three outcomes: an error, an empty optional when the trace has no row yet, or the
  // changed row. In the length-only form an archive without a character count passes 0.
  const auto updated = written_unless_given_up(pause_when_busy, archive.trace_id, [&] {
    return full_text ? history.update_history_text_by_trace_blocking(archive.trace_id, archive.final_text,
                                                                     archive.raw_asr_text, archive.rewrite_provider)
                     : history.update_history_output_by_trace_blocking(
                           archive.trace_id, archive.output_chars.value_or(0), archive.rewrite_provider);
  });
  // The log lines of the length-only form say "output".
  const std::string_view form = full_text ? "" : "output ";
  // A failed update does not tell whether the trace has a row, so inserting now could add a second
  // one; the result is dropped instead.
  if (!updated) {
    common::log::write("[runtime] history {}update failed: {}", form, updated.error());
    return;
  }
  if (*updated) {
    announce_history_record(app_handle, **updated);
    return;
  }
  // The insert gets its own run of pauses, starting again at the first, however long the update
  // has waited.
  auto inserted = written_unless_given_up(pause_when_busy, archive.trace_id,
                                          [&] { return insert_and_read_back(history, archive); });
  if (!inserted) {
    common::log::write("[runtime] history {}fallback save failed: {}", form, inserted.error());
    return;
  }
  announce_history_record(app_handle, std::move(*inserted));
}

}  // namespace talvoro::app
