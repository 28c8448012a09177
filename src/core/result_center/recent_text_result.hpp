#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace talvoro::core {

// A text result kept for the pages, such as a help-me-do answer.
struct RecentTextResult {
  std::string result_id{};  // "hmd-result-" followed by a version-4 UUID
  std::optional<std::string> task_id{};
  std::string trace_id{};
  std::string title{};        // at most 24 characters and "…"
  std::string instruction{};  // trimmed; may be empty
  std::string text{};         // trimmed; never empty
  std::string text_preview{};  // at most 120 characters and "…"
  std::optional<std::string> provider{};
  std::optional<std::string> source_label{};
  std::int64_t created_at = 0;  // milliseconds since the Unix epoch, UTC

  bool operator==(const RecentTextResult&) const = default;
};

// What the pages see of a result: never the full text.
struct SafeRecentTextResult {
  std::string result_id{};
  std::optional<std::string> task_id{};
  std::string trace_id{};
  std::string title{};  // always "结果已生成"
  bool has_text = false;
  std::size_t text_chars = 0;
  std::optional<std::string> text_preview{};  // at most 200 characters and "…"; absent for an empty text
  std::optional<std::string> provider{};
  std::optional<std::string> source_label{};
  std::int64_t created_at = 0;

  static SafeRecentTextResult from(const RecentTextResult& result);

  bool operator==(const SafeRecentTextResult&) const = default;
};

// The ten keys in declaration order; absent values are null.
common::json::Json to_json(const RecentTextResult& result);
common::json::Json to_json(const SafeRecentTextResult& result);

namespace result_center {

// The text, or its first `max_chars` characters followed by "…".
std::string truncate_chars(std::string_view text, std::size_t max_chars);

}  // namespace result_center

}  // namespace talvoro::core
