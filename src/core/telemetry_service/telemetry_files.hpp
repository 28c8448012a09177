#pragma once

#include <chrono>
#include <string_view>

#include "common/async_runtime/shutdown_limits.hpp"

namespace talvoro::core {

// The JSON-lines files of the telemetry folder. They only grow: nothing here reads, rotates or trims them.
inline constexpr std::string_view kErrorLogFileName = "error_logs.jsonl";
inline constexpr std::string_view kPerfTraceFileName = "perf_traces.jsonl";
inline constexpr std::string_view kAudioPipelineFileName = "audio_pipeline.jsonl";

// The longest a line waits for another process's lock on its file before it is dropped. A writer of
// ours holds the lock for one write of one line (well under a millisecond, a few on a loaded disk), so a
// lock held this long is someone else's (`flock file sleep`, a log shipper, a copy of the program
// stopped mid-append), which may hold it for minutes. The start-up trace waits it once on the main
// thread, and the stop's drain of the queued writes may meet it once per file before the file is known
// locked: both stay short.
inline constexpr std::chrono::milliseconds kTelemetryLockWait{100};
static_assert(3 * kTelemetryLockWait <= common::RuntimeShutdownLimits{}.serial_drain / 4,
              "a wait for each telemetry file would take a large part of the stop's drain of the queued writes");

}  // namespace talvoro::core
