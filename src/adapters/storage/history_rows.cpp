#include "adapters/storage/history_rows.hpp"

#include <cstdint>
#include <optional>

#include "common/enum_words.hpp"

namespace talvoro::adapters::storage {
namespace {

enum Column : int {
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

// A word outside the enumeration's list reads as absent.
template <common::WordEnum E>
std::optional<E> optional_word(const sqlite::Statement& row, int column) {
  const auto text = row.column_text(column);
  return text ? common::from_word<E>(*text) : std::nullopt;
}

std::optional<std::uint64_t> optional_count(const sqlite::Statement& row, int column) {
  const auto value = row.column_int64(column);
  if (!value || *value < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(*value);
}

}  // namespace

core::HistoryRecord read_history_row(const sqlite::Statement& row) {
  return core::HistoryRecord{
      .id = row.column_int64(kId),
      .trace_id = row.column_text(kTraceId).value_or(""),
      .task_id = row.column_text(kTaskId).value_or(""),
      .press_type = optional_word<core::PressType>(row, kPressType).value_or(core::PressType::Short),
      .raw_asr = row.column_text(kRawAsr),
      .final_text = row.column_text(kFinalText),
      .domain = optional_word<core::Domain>(row, kDomain),
      .scene = optional_word<core::Scene>(row, kScene),
      .style = optional_word<core::StyleId>(row, kStyle),
      .prompt_version = row.column_text(kPromptVersion),
      .app_name = row.column_text(kAppName).value_or("unknown"),
      .app_executable = row.column_text(kAppExecutable).value_or("unknown"),
      .window_title = row.column_text(kWindowTitle).value_or(""),
      .duration_ms = optional_count(row, kDurationMs).value_or(0),
      .output_chars = optional_count(row, kOutputChars),
      .status = optional_word<core::HistoryStatus>(row, kStatus).value_or(core::HistoryStatus::Success),
      .error_code = row.column_text(kErrorCode),
      .created_at = row.column_text(kCreatedAt),
  };
}

}  // namespace talvoro::adapters::storage
