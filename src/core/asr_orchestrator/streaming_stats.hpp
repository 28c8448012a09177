#pragma once

// The statistics of one streaming recognition run and the two log lines it ends with.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/audio_capture/capture_markers.hpp"
#include "core/telemetry_service/audio_pipeline_record.hpp"

namespace talvoro::core {

inline constexpr std::uint32_t kStreamingTargetSampleRate = 16000;

// One per run: created when the run starts, updated by the run and by its HTTP fallback, printed once
// when the run has its result. Millisecond values count from the moment the connection stood.
struct StreamingStats {
  std::optional<std::uint64_t> ws_connect_ms{};  // awaiting the connection, a reconnect included
  std::optional<std::uint64_t> first_audio_chunk_ms{};
  std::optional<std::uint64_t> first_partial_ms{};
  std::optional<std::uint64_t> final_ms{};
  std::string primary_path{};          // "opus_streaming" or "pcm_streaming"
  std::string fallback_path = "none";  // "opus_http", "pcm_http" or "none"
  std::string final_path = "failed";   // "streaming", "opus_http", "pcm_http" or "failed"
  std::optional<std::string> upstream_error_code{};
  std::optional<std::string> fallback_reason{};
  std::uint64_t chunk_count = 0;  // chunks taken for sending; the last chunk is not counted
  std::uint64_t total_audio_ms = 0;
  std::uint64_t partial_count = 0;
  std::uint64_t final_text_len = 0;  // characters
  std::uint64_t dropped_frames = 0;
  std::uint32_t preprocessor_source_sr = 0;
  std::uint32_t preprocessor_target_sr = kStreamingTargetSampleRate;
  bool fallback_to_batch = false;

  bool operator==(const StreamingStats&) const = default;
};

// "[asr-stream] stats trace=… streaming_enabled=true ws_connect_ms=… …": absent values and empty paths
// print "none".
std::string format_streaming_stats_log(std::string_view trace_id, const StreamingStats& stats);

// "[audio-pipeline] trace=… prewarm=… …": the four capture-to marks print "none" while unset (0).
std::string format_audio_pipeline_markers_log(std::string_view trace_id, const CaptureMarkers& markers,
                                              std::uint32_t capture_rate);

// The telemetry record of the capture's marks and conditioning statistics at the end of a run.
AudioPipelineRecord audio_pipeline_record_of(std::string_view trace_id, const CaptureMarkers& markers,
                                             std::uint32_t capture_rate, std::uint64_t dropped_frames);

}  // namespace talvoro::core
