#pragma once

#include "core/domain_models/perf_trace.hpp"
#include "core/telemetry_service/telemetry_service.hpp"

namespace talvoro::core {

// The trace every launch leaves in "perf_traces.jsonl": trace "startup", task "system", press type
// short, result "app_started", no stage times. "app_started" is no task outcome, so the line carries
// "redacted_result".
PerfTrace startup_perf_trace();

// Appends the redacted start-up trace in the service's folder and logs that it did; a failed append is
// logged by the append itself.
void append_startup_trace(const TelemetryService& telemetry);

}  // namespace talvoro::core
