#pragma once

// Level and voice statistics of a recording, measured in 20 ms frames. The voice test of a frame (RMS
// above 0.01) is the one every recognition path uses, so that the statistics and the empty-final check
// agree on what counts as speech.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace talvoro::core {

// A frame counts as voiced when its RMS, in 64-bit floating point, exceeds this.
inline constexpr double kVoicedFrameRms = 0.01;

struct AudioStats {
  std::uint64_t total_samples = 0;
  std::uint64_t duration_ms = 0;
  double rms = 0.0;
  double voiced_ratio = 0.0;  // 0 to 1
  std::uint64_t first_voice_ms = 0;
  std::uint64_t last_voice_end_ms = 0;
  std::uint64_t leading_silence_ms = 0;
  std::uint64_t trailing_silence_ms = 0;
  std::uint32_t sample_rate = 0;
  float peak = 0.0f;

  bool operator==(const AudioStats&) const = default;
};

// The recording cut into frames of max(1, rate / 50) samples (the last may be shorter), a rate below 2
// counting as 1.
struct VoicedFrames {
  std::size_t frames = 0;
  std::size_t voiced = 0;
  std::optional<std::size_t> first_voiced{};  // frame indexes
  std::optional<std::size_t> last_voiced{};
};

std::size_t voice_frame_samples(std::uint32_t sample_rate);
VoicedFrames scan_voiced_frames(std::span<const float> samples, std::uint32_t sample_rate);

// Not-a-number samples are left out of the peak. Empty input gives zeros and the sample rate.
AudioStats compute_audio_stats(std::span<const float> samples, std::uint32_t sample_rate);

}  // namespace talvoro::core
