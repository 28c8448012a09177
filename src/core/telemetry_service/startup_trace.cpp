/*
 * Builds a fixed trace and passes it through the redaction before the static append, because
 * `append_json_line` writes whatever trace it is given.
 */
#include "core/telemetry_service/startup_trace.hpp"

#include "common/log.hpp"

namespace talvoro::core {

PerfTrace startup_perf_trace() {
  return PerfTrace{.trace_id = "startup", .task_id = "system", .press_type = PressType::Short, .result = "app_started"};
}

void append_startup_trace(const TelemetryService& telemetry) {
  TelemetryService::append_json_line(telemetry.folder(), TelemetryService::sanitize_perf_trace(startup_perf_trace()));
  common::log::line("[telemetry] 启动 trace 已写入 (JSONL-only)");
}

}  // namespace talvoro::core
