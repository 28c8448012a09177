#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "core/domain_models/history_status.hpp"
#include "core/domain_models/press_type.hpp"
#include "core/domain_models/rewrite_style.hpp"
#include "core/domain_models/routing.hpp"

namespace talvoro::core {

// One history row as stored. It holds the recognised and final texts and the target window, so it
// never leaves the back end as it is: the pages get `SafeHistoryRecord`.
struct HistoryRecord {
  std::optional<std::int64_t> id{};
  std::string trace_id{};
  std::string task_id{};
  PressType press_type = PressType::Short;
  std::optional<std::string> raw_asr{};
  std::optional<std::string> final_text{};
  std::optional<Domain> domain{};
  std::optional<Scene> scene{};
  std::optional<StyleId> style{};
  std::optional<std::string> prompt_version{};
  std::string app_name{};
  std::string app_executable{};
  std::string window_title{};
  std::optional<std::uint64_t> duration_ms{};
  std::optional<std::uint64_t> output_chars{};
  HistoryStatus status = HistoryStatus::Success;
  std::optional<std::string> error_code{};
  std::optional<std::string> created_at{};

  bool operator==(const HistoryRecord&) const = default;
};

// Characters of the final text that the history list shows before cutting it off with "…".
inline constexpr std::size_t kHistoryPreviewChars = 200;

// A history row as the pages see it: without the raw and final texts and the target application,
// with a short preview of the final text instead.
struct SafeHistoryRecord {
  std::optional<std::int64_t> id{};
  std::string trace_id{};
  std::string task_id{};
  PressType press_type = PressType::Short;
  std::optional<Domain> domain{};
  std::optional<Scene> scene{};
  std::optional<StyleId> style{};
  std::optional<std::string> prompt_version{};
  std::optional<std::uint64_t> duration_ms{};
  std::optional<std::uint64_t> output_chars{};
  HistoryStatus status = HistoryStatus::Success;
  std::optional<std::string> error_code{};
  std::optional<std::string> created_at{};
  bool has_text = false;
  std::optional<std::string> text_preview{};

  static SafeHistoryRecord from(HistoryRecord record);

  bool operator==(const SafeHistoryRecord&) const = default;
};

// All 15 keys in declaration order; absent values (route and style included) are null.
common::json::Json to_json(const SafeHistoryRecord& record);

}  // namespace talvoro::core
