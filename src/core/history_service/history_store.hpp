#pragma once

// The dictation history table as the services and pages see it. The database adapter implements it;
// without a database there is no history. Every operation blocks: call it on the blocking pool.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain_models/history_record.hpp"
#include "core/task_coordinator/task_archive.hpp"

namespace talvoro::core {

// How long a statement waits for another process's lock on the database before it fails (the open waits
// as long for all its steps together); the README names the 5 seconds.
inline constexpr std::chrono::milliseconds kDatabaseBusyTimeout{5000};
// The engine's words for that failure, which end the store's error text then.
inline constexpr std::string_view kDatabaseBusyText = "database is locked";

// True when the store's error says that another process held the database's lock past the busy
// timeout: the database is busy, not broken, and the same write can succeed once the lock goes.
inline bool is_database_busy(std::string_view error) { return error.ends_with(kDatabaseBusyText); }

class HistoryStore {
 public:
  virtual ~HistoryStore() = default;

  // One row for a finished task; the new row's id. Without the archive's own count the row counts the
  // characters of the final text.
  virtual std::expected<std::int64_t, std::string> insert_history_blocking(const TaskArchive& archive) = 0;
  // A missing row is an error.
  virtual std::expected<HistoryRecord, std::string> query_history_by_id_blocking(std::int64_t id) = 0;
  // Newest first, at most `limit` rows.
  virtual std::expected<std::vector<HistoryRecord>, std::string> query_recent_history_blocking(std::uint32_t limit) = 0;
  // Succeeds also when there was no such row.
  virtual std::expected<void, std::string> delete_history_blocking(std::int64_t id) = 0;
  // The number of rows deleted.
  virtual std::expected<std::uint64_t, std::string> delete_all_history_records_blocking() = 0;

  // Forget the recognised and final texts, the window title and the focus snapshot; the number of rows
  // that still held any of them. The second form only touches rows created at least
  // `retention_seconds` ago.
  virtual std::expected<std::uint64_t, std::string> clear_all_history_text_blocking() = 0;
  virtual std::expected<std::uint64_t, std::string> clear_expired_history_text_blocking(std::int64_t retention_seconds) = 0;

  // A later result of a task: rewrite the final text (trimmed; a blank text changes nothing) or the
  // length of every row of the trace, fill the trace's missing language-model provider, and answer the
  // newest row of the trace. None when no row has the trace.
  virtual std::expected<std::optional<HistoryRecord>, std::string> update_history_text_by_trace_blocking(
      std::string_view trace_id, std::optional<std::string_view> final_text, std::optional<std::string_view> raw_text,
      std::optional<std::string_view> llm_provider) = 0;
  virtual std::expected<std::optional<HistoryRecord>, std::string> update_history_output_by_trace_blocking(
      std::string_view trace_id, std::uint64_t output_chars, std::optional<std::string_view> llm_provider) = 0;
};

}  // namespace talvoro::core
