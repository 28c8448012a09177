/*
 * Builds a history record from the row a statement stands on. Unlike the dictionary reader it has
 * no failure result: a value that is missing or cannot be understood becomes empty where the
 * record's field is optional and a fixed default elsewhere. Two helpers share this rule, one for
 * enumeration words and one for counts, and read_history_row adds the defaults on top.
 */
#include "adapters/storage/history_rows.hpp"

#include <cstdint>
#include <optional>

#include "common/enum_words.hpp"

namespace talvoro::adapters::storage {
namespace {

// The result columns in the order the queries select them; named per table since several tables
// share column names.
struct HistoryColumn {
  // Values are zero-based result indexes, so a query whose rows are read here must select its
  // columns in exactly this order.
  enum : int {
    kId,
    kTraceId,
    kTaskId,
    kPressType,
    kRawAsr,
    kFinalText,
    kDomain,
    kScene,
    kStyle,
    kPromptVersion,
    kAppName,
    kAppExecutable,
    kWindowTitle,
    kDurationMs,
    kOutputChars,
    kStatus,
    kErrorCode,
    kCreatedAt,
  };
};

// A word outside the enumeration's list reads as absent.
template <common::WordEnum E>
std::optional<E> optional_word(const sqlite::Statement& row, int column) {
  const auto text = row.column_text(column);
  return text ? common::from_word<E>(*text) : std::nullopt;
}

std::optional<std::uint64_t> optional_count(const sqlite::Statement& row, int column) {
  const auto value = row.column_int64(column);
  // A negative number is treated as absent, since the cast would turn -1 into
  // 18446744073709551615.
  if (!value || *value < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(*value);
}

}  // namespace

// The same bad value can end differently by field: a stored -5 gives a duration of 0 but leaves
// output_chars empty. An unknown word leaves domain, scene and style empty, while press type
// becomes Short and status Success.
core::HistoryRecord read_history_row(const sqlite::Statement& row) {
  return core::HistoryRecord{
      .id = row.column_int64(HistoryColumn::kId),
      .trace_id = row.column_text(HistoryColumn::kTraceId).value_or(""),
      .task_id = row.column_text(HistoryColumn::kTaskId).value_or(""),
      .press_type = optional_word<core::PressType>(row, HistoryColumn::kPressType).value_or(core::PressType::Short),
      .raw_asr = row.column_text(HistoryColumn::kRawAsr),
      .final_text = row.column_text(HistoryColumn::kFinalText),
      .domain = optional_word<core::Domain>(row, HistoryColumn::kDomain),
      .scene = optional_word<core::Scene>(row, HistoryColumn::kScene),
      .style = optional_word<core::StyleId>(row, HistoryColumn::kStyle),
      .prompt_version = row.column_text(HistoryColumn::kPromptVersion),
      .app_name = row.column_text(HistoryColumn::kAppName).value_or("unknown"),
      .app_executable = row.column_text(HistoryColumn::kAppExecutable).value_or("unknown"),
      .window_title = row.column_text(HistoryColumn::kWindowTitle).value_or(""),
      .duration_ms = optional_count(row, HistoryColumn::kDurationMs).value_or(0),
      .output_chars = optional_count(row, HistoryColumn::kOutputChars),
      .status = optional_word<core::HistoryStatus>(row, HistoryColumn::kStatus).value_or(core::HistoryStatus::Success),
      .error_code = row.column_text(HistoryColumn::kErrorCode),
      .created_at = row.column_text(HistoryColumn::kCreatedAt),
  };
}

}  // namespace talvoro::adapters::storage
