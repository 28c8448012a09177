#pragma once

// The statements of the timing-trace and error-log tables and the tolerant reading of a timing-trace
// row into what the pages see.

#include <string>
#include <string_view>

#include "adapters/storage/sqlite.hpp"
#include "core/domain_models/debug_trace_row.hpp"

namespace talvoro::adapters::storage::trace_sql {

inline constexpr std::string_view kInsertPerfTrace =
    "INSERT INTO perf_traces (trace_id, task_id, press_type, record_start_at, record_end_at, asr_start_at, "
    "asr_end_at, organize_start_at, organize_end_at, inject_start_at, inject_end_at, result, error_code, "
    "asr_provider, llm_provider, route_domain, route_scene, prompt_version) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)";

// Every timing read selects these 20 columns in this order.
inline constexpr std::string_view kSelectColumns =
    "SELECT id, trace_id, task_id, press_type, record_start_at, record_end_at, asr_start_at, asr_end_at, "
    "organize_start_at, organize_end_at, inject_start_at, inject_end_at, result, error_code, asr_provider, "
    "llm_provider, route_domain, route_scene, prompt_version, created_at FROM perf_traces ";

inline const std::string kById = std::string(kSelectColumns) + "WHERE id = ?1";
inline const std::string kRecent = std::string(kSelectColumns) + "ORDER BY id DESC LIMIT ?1";

inline constexpr std::string_view kInsertErrorLog =
    "INSERT INTO error_logs (trace_id, task_id, error_code, stage, severity, message, details_json) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";

}  // namespace talvoro::adapters::storage::trace_sql

namespace talvoro::adapters::storage {

// The current row of a statement that selected `trace_sql::kSelectColumns`.
core::DebugTraceRow read_debug_trace_row(const sqlite::Statement& row);

}  // namespace talvoro::adapters::storage
