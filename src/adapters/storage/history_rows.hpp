#pragma once

// The statements of the history table and the tolerant reading of its rows: a row never fails as a
// whole, each unreadable column falls back to its own default.

#include <string>
#include <string_view>

#include "adapters/storage/sqlite.hpp"
#include "core/domain_models/history_record.hpp"

namespace talvoro::adapters::storage::history_sql {

inline constexpr std::string_view kInsert =
    "INSERT INTO history_records (trace_id, task_id, press_type, raw_asr, final_text, domain, scene, style, "
    "prompt_version, app_name, app_executable, window_title, focus_snapshot_json, duration_ms, output_chars, "
    "status, error_code) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)";

// Every read selects these 18 columns in this order.
inline constexpr std::string_view kSelectColumns =
    "SELECT id, trace_id, task_id, press_type, raw_asr, final_text, domain, scene, style, prompt_version, "
    "app_name, app_executable, window_title, duration_ms, output_chars, status, error_code, created_at "
    "FROM history_records ";

inline const std::string kById = std::string(kSelectColumns) + "WHERE id = ?1";
inline const std::string kRecent = std::string(kSelectColumns) + "ORDER BY id DESC LIMIT ?1";
inline const std::string kNewestOfTrace = std::string(kSelectColumns) + "WHERE trace_id = ?1 ORDER BY id DESC LIMIT 1";

inline constexpr std::string_view kDeleteById = "DELETE FROM history_records WHERE id = ?1";
inline constexpr std::string_view kDeleteAll = "DELETE FROM history_records";

inline constexpr std::string_view kClearAllText =
    "UPDATE history_records SET raw_asr = NULL, final_text = NULL, window_title = NULL, focus_snapshot_json = NULL "
    "WHERE (raw_asr IS NOT NULL OR final_text IS NOT NULL OR window_title IS NOT NULL "
    "OR focus_snapshot_json IS NOT NULL)";
// ?1: the retention in seconds. Both sides are read in the database's own date-time form, so stored
// times with any offset compare correctly. The text condition of `kClearAllText` and the date term are
// those of the partial index idx_history_records_text_created_at, so only rows that still hold text
// and are old enough are visited.
inline const std::string kClearExpiredText =
    std::string(kClearAllText) +
    " AND created_at IS NOT NULL AND datetime(created_at) <= datetime('now', (-?1) || ' seconds')";

// ?1 trace id, ?2 trimmed final text, ?3 raw text for rows without one, ?4 its character count.
inline constexpr std::string_view kUpdateTextByTrace =
    "UPDATE history_records SET final_text = ?2, raw_asr = COALESCE(raw_asr, ?3), output_chars = ?4 "
    "WHERE trace_id = ?1";
inline constexpr std::string_view kUpdateOutputByTrace = "UPDATE history_records SET output_chars = ?2 WHERE trace_id = ?1";
inline constexpr std::string_view kFillTraceLlmProvider =
    "UPDATE perf_traces SET llm_provider = ?2 WHERE trace_id = ?1 AND llm_provider IS NULL";

}  // namespace talvoro::adapters::storage::history_sql

namespace talvoro::adapters::storage {

// The current row of a statement that selected `history_sql::kSelectColumns`.
core::HistoryRecord read_history_row(const sqlite::Statement& row);

}  // namespace talvoro::adapters::storage
