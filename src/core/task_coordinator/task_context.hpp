#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/domain_models/focus_snapshot.hpp"
#include "core/domain_models/press_type.hpp"
#include "core/domain_models/rewrite_style.hpp"
#include "core/domain_models/routing.hpp"
#include "core/router/route_decision.hpp"
#include "core/runtime_vocabulary/task_state.hpp"

namespace talvoro::core {

// Which prompt the rewrite used, as far as the runtime knows it.
struct PromptProfile {
  std::string prompt_version{};
  std::string name{};
  Domain domain = Domain::General;
  Scene scene = Scene::PlainInput;
  std::optional<StyleId> style{};

  bool operator==(const PromptProfile&) const = default;
};

// The one task in flight. A new task has every optional field absent.
struct TaskContext {
  std::string task_id{};   // "task-" or "task-resume-" followed by a UUID
  std::string trace_id{};  // "trace-" followed by a UUID, or the waiting insert's trace for a resumed task
  PressType press_type = PressType::Short;
  TaskState state = TaskState::Recording;
  FocusSnapshot focus{};  // the frontmost application when the task began
  std::optional<RouteDecision> route{};
  std::optional<PromptProfile> prompt_profile{};
  std::chrono::steady_clock::time_point started_at{};
  std::optional<std::uint64_t> duration_ms{};
  std::optional<std::string> raw_asr_text{};
  std::optional<std::string> final_text{};  // replaced by the text actually inserted
  std::optional<std::string> error_code{};
  // Stage stamps, local RFC 3339 with milliseconds.
  std::optional<std::string> record_start_at{};
  std::optional<std::string> record_end_at{};
  std::optional<std::string> asr_start_at{};
  std::optional<std::string> asr_end_at{};
  std::optional<std::string> organize_start_at{};
  std::optional<std::string> organize_end_at{};
  std::optional<std::string> inject_start_at{};
  std::optional<std::string> inject_end_at{};
  std::optional<std::string> asr_provider{};
  std::optional<std::string> rewrite_provider{};
  // Read around the caret for this task; never archived.
  std::optional<std::string> cursor_before_text{};
  std::optional<std::string> cursor_after_text{};
  std::optional<LengthHint> length_hint{};
  std::optional<StyleId> style{};
};

}  // namespace talvoro::core
