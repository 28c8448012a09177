// The timing-trace and error-log operations of DatabaseManager.

#include <fmt/format.h>

#include "adapters/storage/bound_statement.hpp"
#include "adapters/storage/database_manager.hpp"
#include "adapters/storage/trace_rows.hpp"
#include "common/enum_words.hpp"
#include "common/log.hpp"

namespace talvoro::adapters::storage {

std::expected<std::int64_t, std::string> DatabaseManager::insert_perf_trace_from_archive_blocking(
    const core::NewTraceRow& row) {
  auto conn = lock_connection();
  if (!conn) {
    return std::unexpected(conn.error());
  }
  const core::PerfTrace& perf = row.perf;
  const SqlValue route_domain = row.route ? SqlValue(common::to_word(row.route->domain)) : SqlValue();
  const SqlValue route_scene = row.route ? SqlValue(common::to_word(row.route->scene)) : SqlValue();
  auto id = run_insert(
      **conn, trace_sql::kInsertPerfTrace,
      {perf.trace_id, perf.task_id, common::to_word(perf.press_type), text_or_null(perf.record_start_at),
       text_or_null(perf.record_end_at), text_or_null(perf.asr_start_at), text_or_null(perf.asr_end_at),
       text_or_null(perf.organize_start_at), text_or_null(perf.organize_end_at), text_or_null(perf.inject_start_at),
       text_or_null(perf.inject_end_at), perf.result, text_or_null(perf.error_code), text_or_null(row.asr_provider),
       text_or_null(row.llm_provider), route_domain, route_scene, text_or_null(row.prompt_version)});
  if (!id) {
    return std::unexpected(fmt::format("插入 perf_trace 失败: {}", id.error()));
  }
  return id;
}

std::expected<core::DebugTraceRow, std::string> DatabaseManager::query_debug_trace_by_id_blocking(std::int64_t id) {
  auto conn = lock_connection();
  if (!conn) {
    return std::unexpected(conn.error());
  }
  auto stmt = prepare_bound(**conn, trace_sql::kById, {id});
  if (!stmt) {
    return std::unexpected(fmt::format("查询 debug_trace id={} 失败: {}", id, stmt.error()));
  }
  if (auto found = step_to_first_row(*stmt); !found) {
    return std::unexpected(fmt::format("查询 debug_trace id={} 失败: {}", id, found.error()));
  }
  return read_debug_trace_row(*stmt);
}

std::expected<std::vector<core::DebugTraceRow>, std::string> DatabaseManager::query_debug_traces_blocking(
    std::uint32_t limit) {
  auto conn = lock_connection();
  if (!conn) {
    return std::unexpected(conn.error());
  }
  auto stmt = (*conn)->prepare(trace_sql::kRecent);
  if (!stmt) {
    return std::unexpected(fmt::format("准备 debug_traces 查询失败: {}", stmt.error()));
  }
  if (auto bound = bind_values(*stmt, {std::int64_t{limit}}); !bound) {
    return std::unexpected(fmt::format("查询 debug_traces 失败: {}", bound.error()));
  }
  // A failing step ends the listing; the rows before it are still worth showing.
  return collect_rows(*stmt, read_debug_trace_row,
                      [](const std::string& error) { common::log::write("[database] 解析 debug_trace 行失败: {}", error); });
}

std::expected<std::int64_t, std::string> DatabaseManager::insert_error_log_blocking(const core::NewErrorLogRow& row) {
  auto conn = lock_connection();
  if (!conn) {
    return std::unexpected(conn.error());
  }
  auto id = run_insert(**conn, trace_sql::kInsertErrorLog,
                       {text_or_null(row.trace_id), text_or_null(row.task_id), row.error_code, row.stage, row.severity,
                        row.message, text_or_null(row.details_json)});
  if (!id) {
    return std::unexpected(fmt::format("插入 error_log 失败: {}", id.error()));
  }
  return id;
}

}  // namespace talvoro::adapters::storage
