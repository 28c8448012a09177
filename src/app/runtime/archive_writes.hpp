#pragma once

// The disk writes of finished tasks, run as jobs on the blocking pool that nobody waits for: the
// timing trace and history row of an archive, a later text result of a trace, and the lazy clean-up
// of expired history texts. What they store is announced to the pages; every failure is logged and
// dropped, but for a history row that finds the database busy (another process holds its lock): that
// one is tried again until it is written, keeping its place on the serial lane.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

#include "core/history_service/history_store.hpp"
#include "core/task_coordinator/task_archive.hpp"
#include "core/telemetry_service/telemetry_service.hpp"
#include "framework/app_handle.hpp"

namespace talvoro::app {

// The wait of a history row that found the database busy, before it is tried again: true once `pause`
// has passed, false (at once) when the writes are given up meanwhile; the row then fails as it stands.
using BusyPause = std::function<bool(std::chrono::milliseconds pause)>;

// The real wait, given up when `given_up` is requested (the asynchronous runtime's `writes_given_up`).
BusyPause pause_unless_given_up(std::stop_token given_up);

// The pauses between the tries of a busy row: doubling from the first to the longest. Each try waits the
// store's own busy timeout before it fails, so the pause only keeps a lock answered at once from spinning.
inline constexpr std::chrono::milliseconds kFirstBusyPause{50};
inline constexpr std::chrono::milliseconds kLongestBusyPause{1000};

// Where the writes go; `history` is null without a database. Without `pause_when_busy` a busy row fails
// at once.
struct ArchiveSinks {
  std::shared_ptr<const core::TelemetryService> telemetry;
  std::shared_ptr<core::HistoryStore> history;
  framework::AppHandle app_handle;
  BusyPause pause_when_busy = {};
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
// "history_record_added" with the row as stored. Busy, each step waits as a row of an archive does.
void write_text_result_blocking(core::HistoryStore& history, const framework::AppHandle& app_handle,
                                const core::TaskArchive& archive, TextResultUpdate update,
                                const BusyPause& pause_when_busy = {});

}  // namespace talvoro::app
