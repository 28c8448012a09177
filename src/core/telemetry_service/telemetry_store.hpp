#pragma once

// The timing-trace and error-log tables as telemetry and the pages see them. The database adapter
// implements it; without a database there is none and telemetry writes its files only. Every operation
// blocks: call it on the blocking pool.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/domain_models/debug_trace_row.hpp"
#include "core/task_coordinator/task_archive.hpp"

namespace talvoro::core {

// One row of the error log.
struct NewErrorLogRow {
  std::optional<std::string> trace_id{};
  std::optional<std::string> task_id{};
  std::string error_code{};
  std::string stage{};
  std::string severity{};
  std::string message{};  // already redacted
  std::optional<std::string> details_json{};

  bool operator==(const NewErrorLogRow&) const = default;
};

class TelemetryStore {
 public:
  virtual ~TelemetryStore() = default;

  // The archive's timing trace with its providers, route and prompt version; the new row's id.
  virtual std::expected<std::int64_t, std::string> insert_perf_trace_from_archive_blocking(
      const TaskArchive& archive) = 0;
  virtual std::expected<DebugTraceRow, std::string> query_debug_trace_by_id_blocking(std::int64_t id) = 0;
  // Newest first, at most `limit` rows.
  virtual std::expected<std::vector<DebugTraceRow>, std::string> query_debug_traces_blocking(std::uint32_t limit) = 0;

  virtual std::expected<std::int64_t, std::string> insert_error_log_blocking(const NewErrorLogRow& row) = 0;
};

}  // namespace talvoro::core
