#pragma once

// Voice activity of a recording by 20 ms frames: a frame is voiced when its RMS (in 64-bit floating
// point, samples scaled to -1..1) exceeds 0.01. The last frame may be shorter.

#include <cstdint>
#include <optional>
#include <span>

namespace talvoro::core {

inline constexpr double kVoicedFrameRms = 0.01;
inline constexpr std::uint64_t kEmptyFinalMinVoicedMs = 120;

struct VoicedFrameScan {
  std::uint64_t frame_samples = 1;  // max(1, rate / 50); a rate below 2 counts as 1
  std::uint64_t frames = 0;
  std::uint64_t voiced_frames = 0;
  std::optional<std::uint64_t> first_voiced{};  // frame indexes
  std::optional<std::uint64_t> last_voiced{};
};

VoicedFrameScan scan_voiced_frames(std::span<const float> samples, std::uint32_t sample_rate);
// 16-bit samples count as sample / 32768.
VoicedFrameScan scan_voiced_frames(std::span<const std::int16_t> samples, std::uint32_t sample_rate);

// Whether 16-bit little-endian PCM (a trailing odd byte ignored) holds at least 120 ms of voice:
// voiced ms = (samples x 1000 / rate) x voiced frames / frames, rounded down. Decides what a blank
// streaming final means: a recording with voice deserves the HTTP retry, a silent one does not.
bool streaming_empty_final_buffer_has_voice(std::span<const std::uint8_t> pcm_bytes, std::uint32_t sample_rate);

}  // namespace talvoro::core
