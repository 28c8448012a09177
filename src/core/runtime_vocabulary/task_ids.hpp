#pragma once

#include <string>
#include <string_view>

namespace talvoro::core {

inline constexpr std::string_view kTaskIdPrefix = "task-";
inline constexpr std::string_view kResumeTaskIdPrefix = "task-resume-";
inline constexpr std::string_view kTraceIdPrefix = "trace-";

// Each call draws its own version-4 UUID, so a task's id and trace id never share one.
std::string new_task_id();
std::string new_resume_task_id();
std::string new_trace_id();

}  // namespace talvoro::core
