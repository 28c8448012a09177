#pragma once

#include <optional>
#include <string>

#include "common/json.hpp"
#include "core/domain_models/press_type.hpp"

namespace talvoro::core {

// Timing of one task, one JSON line per task in the telemetry file. Stage times are local RFC 3339
// stamps with milliseconds.
struct PerfTrace {
  std::string trace_id{};
  std::string task_id{};
  PressType press_type = PressType::Short;
  std::optional<std::string> record_start_at{};
  std::optional<std::string> record_end_at{};
  std::optional<std::string> asr_start_at{};
  std::optional<std::string> asr_end_at{};
  std::optional<std::string> organize_start_at{};
  std::optional<std::string> organize_end_at{};
  std::optional<std::string> inject_start_at{};
  std::optional<std::string> inject_end_at{};
  std::string result{};  // "success", "waiting_insert", "failed:<code>", …
  std::optional<std::string> error_code{};

  bool operator==(const PerfTrace&) const = default;
};

// All 13 keys in declaration order; absent stage times and error code are null.
common::json::Json to_json(const PerfTrace& trace);

}  // namespace talvoro::core
