/*
 * Converts one row of the timing-trace table into the record shown on the pages. The stage times
 * are read as text first and then folded into durations; the times themselves are not passed on.
 * Columns are found by position alone, so the enum here and the column list in
 * trace_sql::kSelectColumns have to change together.
 */
#include "adapters/storage/trace_rows.hpp"

#include "adapters/storage/trace_durations.hpp"

namespace talvoro::adapters::storage {
namespace {

// The result columns in the order the queries select them; named per table since several tables
// share column names.
struct TraceColumn {
  // Unscoped with an int base, so the names convert directly to the column numbers the statement
  // takes. They count from 0, which makes kCreatedAt 19, the last of the 20 columns; a name
  // inserted in the middle shifts all those after it.
  enum : int {
    kId,
    kTraceId,
    kTaskId,
    kPressType,
    kRecordStartAt,
    kRecordEndAt,
    kAsrStartAt,
    kAsrEndAt,
    kOrganizeStartAt,
    kOrganizeEndAt,
    kInjectStartAt,
    kInjectEndAt,
    kResult,
    kErrorCode,
    kAsrProvider,
    kLlmProvider,
    kRouteDomain,
    kRouteScene,
    kPromptVersion,
    kCreatedAt,
  };
};

}  // namespace

// Reads the row the statement stands on without stepping it, so a step must have answered true
// before.
core::DebugTraceRow read_debug_trace_row(const sqlite::Statement& row) {
  // Only the stage times are read into it.
  const core::PerfTrace times{
      .record_start_at = row.column_text(TraceColumn::kRecordStartAt),
      .record_end_at = row.column_text(TraceColumn::kRecordEndAt),
      .asr_start_at = row.column_text(TraceColumn::kAsrStartAt),
      .asr_end_at = row.column_text(TraceColumn::kAsrEndAt),
      .organize_start_at = row.column_text(TraceColumn::kOrganizeStartAt),
      .organize_end_at = row.column_text(TraceColumn::kOrganizeEndAt),
      .inject_start_at = row.column_text(TraceColumn::kInjectStartAt),
      .inject_end_at = row.column_text(TraceColumn::kInjectEndAt),
  };
  // Columns with a fallback become 0 or an empty text when they hold no usable value, while the
  // others stay none. With a record start of 10:00:00, a recognition end of 10:00:04 and no later
  // stage end, the total is 4000 even if a recording end is present.
  return core::DebugTraceRow{
      .id = row.column_int64(TraceColumn::kId).value_or(0),
      .trace_id = row.column_text(TraceColumn::kTraceId).value_or(""),
      .task_id = row.column_text(TraceColumn::kTaskId).value_or(""),
      .press_type = row.column_text(TraceColumn::kPressType).value_or(""),
      .result = row.column_text(TraceColumn::kResult).value_or(""),
      .error_code = row.column_text(TraceColumn::kErrorCode),
      .asr_duration_ms = duration_ms_between(times.asr_start_at, times.asr_end_at),
      .organize_duration_ms = duration_ms_between(times.organize_start_at, times.organize_end_at),
      .inject_duration_ms = duration_ms_between(times.inject_start_at, times.inject_end_at),
      .total_duration_ms = total_duration_ms(times),
      .asr_provider = row.column_text(TraceColumn::kAsrProvider),
      .llm_provider = row.column_text(TraceColumn::kLlmProvider),
      .route_domain = row.column_text(TraceColumn::kRouteDomain),
      .route_scene = row.column_text(TraceColumn::kRouteScene),
      .prompt_version = row.column_text(TraceColumn::kPromptVersion),
      .created_at = row.column_text(TraceColumn::kCreatedAt).value_or(""),
  };
}

}  // namespace talvoro::adapters::storage
