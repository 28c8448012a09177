/*
 * Turns the numbers gathered during a streaming run into two log lines and one telemetry record.
 * The functions only read their arguments and return the result, so writing the log or sending the
 * record is left to the caller. Small helpers choose the wording: absent optionals, empty paths
 * and zero marks become "none" in the log lines, while the record keeps raw numbers. Capture
 * markers are atomics loaded one by one, so a result built while they still change may mix older
 * and newer values.
 */
#include "core/asr_orchestrator/streaming_stats.hpp"

#include <fmt/format.h>

#include <limits>

namespace talvoro::core {
namespace {

// A present zero prints "0"; only an absent value prints "none".
std::string or_none(const std::optional<std::uint64_t>& value) {
  return value ? std::to_string(*value) : std::string("none");
}

// The view points into the optional's own string, so the argument must outlive it. Here it is used
// up inside the same fmt::format call.
std::string_view or_none(const std::optional<std::string>& value) {
  return value ? std::string_view(*value) : std::string_view("none");
}

// Callers wrap a std::string in std::string_view explicitly, since a plain std::string converts
// equally well to the optional overload and the call would be ambiguous.
std::string_view or_none(std::string_view path) { return path.empty() ? std::string_view("none") : path; }

// A mark that was never set reads 0.
std::string mark_or_none(const std::atomic<std::uint64_t>& mark) {
  // One load serves both the test and the printed number, so a mark set in between cannot print as
  // "0".
  const std::uint64_t value = mark.load();
  return value == 0 ? std::string("none") : std::to_string(value);
}

std::string_view bool_word(bool value) { return value ? "true" : "false"; }

// Converts a sample count to whole milliseconds, rounded down: 500 samples at 48000 give 500000 /
// 48000 = 10.
std::uint64_t first_callback_duration_ms(std::uint64_t samples, std::uint32_t capture_rate) {
  if (capture_rate == 0) {
    return 0;
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // The product saturates instead of wrapping, so a huge count gives a large, inexact duration and
  // not a misleadingly small one.
  const std::uint64_t scaled = samples > kMax / 1000 ? kMax : samples * 1000;
  return scaled / capture_rate;
}

}  // namespace

// Placeholders are filled by position, so a new field needs its text and its argument at the same
// place; swapping two numbers still compiles but mislabels both.
std::string format_streaming_stats_log(std::string_view trace_id, const StreamingStats& stats) {
  return fmt::format(
      "[asr-stream] stats trace={} streaming_enabled=true ws_connect_ms={} first_audio_chunk_ms={} chunk_count={} "
      "total_audio_ms={} partial_count={} first_partial_ms={} final_ms={} primary_path={} fallback_path={} "
      "final_path={} upstream_error_code={} final_text_len={} fallback_to_batch={} fallback_reason={} "
      "dropped_frames={} preprocessor_source_sr={} preprocessor_target_sr={}",
      trace_id, or_none(stats.ws_connect_ms), or_none(stats.first_audio_chunk_ms), stats.chunk_count,
      stats.total_audio_ms, stats.partial_count, or_none(stats.first_partial_ms), or_none(stats.final_ms),
      or_none(std::string_view(stats.primary_path)), or_none(std::string_view(stats.fallback_path)),
      or_none(std::string_view(stats.final_path)), or_none(stats.upstream_error_code), stats.final_text_len,
      bool_word(stats.fallback_to_batch), or_none(stats.fallback_reason), stats.dropped_frames,
      stats.preprocessor_source_sr, stats.preprocessor_target_sr);
}

std::string format_audio_pipeline_markers_log(std::string_view trace_id, const CaptureMarkers& markers,
                                              std::uint32_t capture_rate) {
  // Loaded once so that the printed sample count and the duration derived from it agree. An unset
  // count prints 0 for both, not "none".
  const std::uint64_t first_cb_samples = markers.first_cb_samples.load();
  return fmt::format(
      "[audio-pipeline] trace={} prewarm={} capture_to_first_cb_ms={} first_cb_samples={} first_cb_duration_ms={} "
      "capture_to_preprocessor_in_ms={} capture_to_preprocessor_chunk_ms={} capture_to_ws_send_ms={} capture_sr={} "
      "parked_ms={} stream_rebuilt={}",
      trace_id, bool_word(markers.prewarm.load()), mark_or_none(markers.capture_to_first_cb_ms), first_cb_samples,
      first_callback_duration_ms(first_cb_samples, capture_rate), mark_or_none(markers.capture_to_preprocessor_in_ms),
      mark_or_none(markers.capture_to_preprocessor_chunk_ms), mark_or_none(markers.capture_to_ws_send_ms),
      capture_rate, markers.parked_ms.load(), bool_word(markers.stream_rebuilt.load()));
}

AudioPipelineRecord audio_pipeline_record_of(std::string_view trace_id, const CaptureMarkers& markers,
                                             std::uint32_t capture_rate, std::uint64_t dropped_frames) {
  // Designated initialisers must follow the declaration order of the record's fields, and a field
  // left out here silently takes its default. The trace id is copied, so the record does not
  // depend on the caller's view.
  return AudioPipelineRecord{
      .trace_id = std::string(trace_id),
      .prewarm = markers.prewarm.load(),
      .capture_to_first_cb_ms = markers.capture_to_first_cb_ms.load(),
      .first_cb_samples = markers.first_cb_samples.load(),
      .capture_to_preprocessor_in_ms = markers.capture_to_preprocessor_in_ms.load(),
      .capture_to_preprocessor_chunk_ms = markers.capture_to_preprocessor_chunk_ms.load(),
      .capture_to_ws_send_ms = markers.capture_to_ws_send_ms.load(),
      .capture_sr = capture_rate,
      .dsp_pre_rms_e6 = markers.dsp_pre_rms_e6.load(),
      .dsp_post_rms_e6 = markers.dsp_post_rms_e6.load(),
      .dsp_avg_gain_e3 = markers.dsp_avg_gain_e3.load(),
      .dsp_noise_est_e6 = markers.dsp_noise_est_e6.load(),
      .voiced_blocks_20ms = markers.voiced_blocks_20ms.load(),
      .total_blocks_20ms = markers.total_blocks_20ms.load(),
      .post_peak_e6 = markers.post_peak_e6.load(),
      .dropped_frames = dropped_frames,
      .keydown_to_play_ms = markers.keydown_to_play_ms.load(),
      .parked_ms = markers.parked_ms.load(),
      .stream_rebuilt = markers.stream_rebuilt.load(),
      .capture_peak_e6 = markers.capture_peak_e6.load(),
      .capture_fmt = capture_format_word(markers.capture_fmt.load()),
  };
}

}  // namespace talvoro::core
