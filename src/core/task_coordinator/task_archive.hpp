#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/domain_models/focus_snapshot.hpp"
#include "core/domain_models/history_status.hpp"
#include "core/domain_models/perf_trace.hpp"
#include "core/domain_models/press_type.hpp"
#include "core/domain_models/rewrite_style.hpp"
#include "core/router/route_decision.hpp"

namespace talvoro::core {

// The `result` words of a finished task's timing trace, besides "failed:" followed by the error code.
namespace archive_result {
inline constexpr std::string_view kSuccess = "success";
// The text waits for the user to insert it; the only result that leaves the runtime waiting.
inline constexpr std::string_view kWaitingInsert = "waiting_insert";
inline constexpr std::string_view kFailedPrefix = "failed:";
inline constexpr std::string_view kLongOrganizeResultCard = "long_organize_result_card";
inline constexpr std::string_view kLongTextToResultCard = "long_text_to_result_card";
inline constexpr std::string_view kInjectFallbackResultCard = "inject_fallback_result_card";
inline constexpr std::string_view kHelpMeDoDispatched = "help_me_do_dispatched";
inline constexpr std::string_view kResumeInjectFailedCopied = "resume_inject_failed_copied";
}  // namespace archive_result

// The record of a finished task, from which the history row, the timing trace and telemetry are made.
struct TaskArchive {
  std::optional<std::size_t> output_chars{};  // characters of `final_text`
  std::optional<std::uint64_t> duration_ms{};
  std::string trace_id{};
  std::string task_id{};
  FocusSnapshot focus{};
  PerfTrace perf{};
  std::optional<std::string> raw_asr_text{};
  std::optional<std::string> final_text{};
  std::optional<std::string> error_code{};
  std::optional<std::string> asr_provider{};
  std::optional<std::string> rewrite_provider{};  // stored as the trace's `llm_provider`
  std::optional<std::string> prompt_version{};
  std::optional<RouteDecision> route{};
  HistoryStatus status = HistoryStatus::Success;
  PressType press_type = PressType::Short;
  std::optional<LengthHint> length_hint{};
  std::optional<StyleId> style{};

  bool operator==(const TaskArchive&) const = default;
};

}  // namespace talvoro::core
