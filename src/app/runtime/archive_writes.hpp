#pragma once

// The disk writes of finished tasks, run as jobs on the blocking pool that nobody waits for: the
// timing trace and history row of an archive, a later text result of a trace, and the lazy clean-up
// of expired history texts. What they store is announced to the pages; every failure is logged and
// dropped.

#include <cstdint>
#include <memory>

#include "core/history_service/history_store.hpp"
#include "core/task_coordinator/task_archive.hpp"
#include "core/telemetry_service/telemetry_service.hpp"
#include "framework/app_handle.hpp"

namespace talvoro::app {

// Where the writes go; `history` is null without a database.
struct ArchiveSinks {
  std::shared_ptr<const core::TelemetryService> telemetry;
  std::shared_ptr<core::HistoryStore> history;
  framework::AppHandle app_handle;
};

// The history row, then the timing trace; then "history_record_added" and "debug_trace_updated" for
// what was stored.
void write_archive_blocking(const ArchiveSinks& sinks, const core::TaskArchive& archive);

// Forgets the texts of rows older than the retention; logs only when it cleared something.
void clear_expired_history_text_logged(core::HistoryStore& history, std::int64_t retention_seconds);

// What a later text result of a trace changes in its history row.
enum class TextResultUpdate : std::uint8_t {
  FullText,    // the final and source texts, as the archive carries them
  OutputOnly,  // the length only: history-text saving is off
};

// Updates the newest row of the archive's trace, or inserts the archive when the trace has none; then
// "history_record_added" with the row as stored.
void write_text_result_blocking(core::HistoryStore& history, const framework::AppHandle& app_handle,
                                const core::TaskArchive& archive, TextResultUpdate update);

}  // namespace talvoro::app
