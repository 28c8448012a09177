// The timing-trace and error-log operations of DatabaseManager.

#include <fmt/format.h>

#include "adapters/storage/bound_statement.hpp"
#include "adapters/storage/database_manager.hpp"
#include "adapters/storage/trace_rows.hpp"
#include "common/enum_words.hpp"

namespace talvoro::adapters::storage {

// One row from two sources: ids, times, result and error come from the archive's `perf`, while
// providers, route and prompt version come from the archive itself.
std::expected<std::int64_t, std::string> DatabaseManager::insert_perf_trace_from_archive_blocking(
    const core::TaskArchive& archive) {
  const core::PerfTrace& perf = archive.perf;
  // The route is one optional, so its two columns are either both filled or both left as an empty
  // SqlValue.
  const SqlValue route_domain = archive.route ? SqlValue(common::to_word(archive.route->domain)) : SqlValue();
  const SqlValue route_scene = archive.route ? SqlValue(common::to_word(archive.route->scene)) : SqlValue();
  auto conn = lock_connection();
  if (!conn) {
    return std::unexpected(conn.error());
  }
  // The 18 values stand in the order of ?1 to ?18 in the SQL, and swapping two texts would go
  // unnoticed by the compiler. The archive's rewrite provider goes into the llm_provider column.
  return prefixed(
      run_insert(**conn, trace_sql::kInsertPerfTrace,
                 {perf.trace_id, perf.task_id, common::to_word(perf.press_type), text_or_null(perf.record_start_at),
                  text_or_null(perf.record_end_at), text_or_null(perf.asr_start_at), text_or_null(perf.asr_end_at),
                  text_or_null(perf.organize_start_at), text_or_null(perf.organize_end_at),
                  text_or_null(perf.inject_start_at), text_or_null(perf.inject_end_at), perf.result,
                  text_or_null(perf.error_code), text_or_null(archive.asr_provider),
                  text_or_null(archive.rewrite_provider), route_domain, route_scene,
                  text_or_null(archive.prompt_version)}),
      "插入 perf_trace 失败");
}

// The reader fits this query because kById starts with the shared column list. A failure to get
// the connection goes back as it is; the prefix with the id is put only on errors of the read.
std::expected<core::DebugTraceRow, std::string> DatabaseManager::query_debug_trace_by_id_blocking(std::int64_t id) {
  auto conn = lock_connection();
  if (!conn) {
    return std::unexpected(conn.error());
  }
  return prefixed(read_first_row(**conn, trace_sql::kById, {id}, read_debug_trace_row),
                  fmt::format("查询 debug_trace id={} 失败", id));
}

std::expected<std::vector<core::DebugTraceRow>, std::string> DatabaseManager::query_debug_traces_blocking(
    std::uint32_t limit) {
  auto conn = lock_connection();
  if (!conn) {
    return std::unexpected(conn.error());
  }
  // Highest id first, then cut: with ids 5, 8 and 9 a limit of 2 selects 9 and 8. The three texts
  // tell a failed prepare, a failed query and an unreadable row apart.
  return list_rows(**conn, trace_sql::kRecent, limit, read_debug_trace_row,
                   {.prepare_failed = "准备 debug_traces 查询失败",
                    .query_failed = "查询 debug_traces 失败",
                    .row_failed = "[database] 解析 debug_trace 行失败"});
}

// The trace id, task id and details may be absent, so an error outside any task can be logged too.
// The seven values follow ?1 to ?7 of kInsertErrorLog.
std::expected<std::int64_t, std::string> DatabaseManager::insert_error_log_blocking(const core::NewErrorLogRow& row) {
  auto conn = lock_connection();
  if (!conn) {
    return std::unexpected(conn.error());
  }
  return prefixed(run_insert(**conn, trace_sql::kInsertErrorLog,
                             {text_or_null(row.trace_id), text_or_null(row.task_id), row.error_code, row.stage,
                              row.severity, row.message, text_or_null(row.details_json)}),
                  "插入 error_log 失败");
}

}  // namespace talvoro::adapters::storage
