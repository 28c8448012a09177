#pragma once

// Timing marks and conditioning statistics of one capture. The capture thread, the device callbacks,
// the preprocessor and the streaming recognition each write their own fields, from their own threads,
// and the recognition reads them all for the audio-pipeline telemetry record once the recording ends:
// every field is an atomic.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace talvoro::core {

// Sample format words of the device: 0 unsupported, 1 F32, 2 I16, 3 U16.
enum class CaptureFormat : std::uint8_t { Unsupported = 0, F32 = 1, I16 = 2, U16 = 3 };

struct CaptureMarkers {
  using Instant = std::chrono::steady_clock::time_point;

  explicit CaptureMarkers(Instant created_at = std::chrono::steady_clock::now()) : created(created_at) {}

  // Sets a "marked once" field: if it is still 0, to max(1, ms since `created` minus `play_offset_ms`,
  // not below 0); a later mark leaves it alone.
  void mark_once(std::atomic<std::uint64_t>& field, Instant now = std::chrono::steady_clock::now()) const;
  // Sets a field from 0 to `value` once; later calls leave it alone.
  static void set_once(std::atomic<std::uint64_t>& field, std::uint64_t value);
  // Raises `capture_peak_e6` to `value` when that is larger.
  void raise_capture_peak(std::uint64_t value);

  const Instant created;
  std::atomic<std::uint64_t> play_offset_ms{0};  // created -> playback of a parked unit; 0 when cold
  std::atomic<std::uint64_t> capture_to_first_cb_ms{0};
  std::atomic<std::uint64_t> first_cb_samples{0};
  std::atomic<std::uint64_t> capture_to_preprocessor_in_ms{0};
  std::atomic<std::uint64_t> capture_to_preprocessor_chunk_ms{0};
  std::atomic<std::uint64_t> capture_to_ws_send_ms{0};
  // Conditioning statistics, stored by the preprocessor before it sends its last chunk.
  std::atomic<std::uint64_t> dsp_pre_rms_e6{0};
  std::atomic<std::uint64_t> dsp_post_rms_e6{0};
  std::atomic<std::uint64_t> dsp_avg_gain_e3{0};
  std::atomic<std::uint64_t> dsp_noise_est_e6{0};
  std::atomic<std::uint64_t> voiced_blocks_20ms{0};
  std::atomic<std::uint64_t> total_blocks_20ms{0};
  std::atomic<std::uint64_t> post_peak_e6{0};
  std::atomic<std::uint64_t> keydown_to_play_ms{0};
  std::atomic<std::uint64_t> parked_ms{0};  // how long the parked unit waited; 0 when cold
  std::atomic<std::uint64_t> capture_peak_e6{0};  // largest raw buffer peak x 1e6
  std::atomic<bool> prewarm{false};
  std::atomic<bool> stream_rebuilt{false};
  std::atomic<CaptureFormat> capture_fmt{CaptureFormat::Unsupported};
};

// "f32", "i16", "u16", or "unknown" for an unsupported format.
const char* capture_format_word(CaptureFormat format);

}  // namespace talvoro::core
