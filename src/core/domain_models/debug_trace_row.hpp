#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.hpp"

namespace talvoro::core {

// One timing-trace row as the pages see it, built from a database row. The press type stays the
// text that was stored, so rows written by other versions still show.
struct DebugTraceRow {
  std::int64_t id = 0;
  std::string trace_id{};
  std::string task_id{};
  std::string press_type{};
  std::string result{};
  std::optional<std::string> error_code{};
  std::optional<std::uint64_t> asr_duration_ms{};
  std::optional<std::uint64_t> organize_duration_ms{};
  std::optional<std::uint64_t> inject_duration_ms{};
  std::optional<std::uint64_t> total_duration_ms{};
  std::optional<std::string> asr_provider{};
  std::optional<std::string> llm_provider{};
  std::optional<std::string> route_domain{};
  std::optional<std::string> route_scene{};
  std::optional<std::string> prompt_version{};
  std::string created_at{};

  bool operator==(const DebugTraceRow&) const = default;
};

// All 16 keys in declaration order; absent values are null.
common::json::Json to_json(const DebugTraceRow& row);

}  // namespace talvoro::core
