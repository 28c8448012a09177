#pragma once

#include <string_view>

namespace talvoro::core {

// The JSON-lines files of the telemetry folder. They only grow: nothing here reads, rotates or trims them.
inline constexpr std::string_view kErrorLogFileName = "error_logs.jsonl";
inline constexpr std::string_view kPerfTraceFileName = "perf_traces.jsonl";
inline constexpr std::string_view kAudioPipelineFileName = "audio_pipeline.jsonl";

}  // namespace talvoro::core
