/*
 * Cuts a recording into 20 ms frames and finds which are loud enough to count as voiced. Both
 * public scans share one template and differ only in how a sample is scaled; the check on raw
 * bytes decodes them, runs the 16-bit scan and turns the voiced share into milliseconds.
 */
#include "core/asr_orchestrator/voiced_frames.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/opus_codec/pcm_i16le.hpp"

namespace talvoro::core {
namespace {

std::uint32_t effective_rate(std::uint32_t sample_rate) { return sample_rate < 2 ? 1 : sample_rate; }

template <typename Sample, typename Scale>
VoicedFrameScan scan(std::span<const Sample> samples, std::uint32_t sample_rate, Scale scale) {
  VoicedFrameScan result;
  // 16000 / 50 gives 320 samples. Rates below 50 would give 0, and the loop would never advance
  // without the minimum of 1.
  result.frame_samples = std::max<std::uint64_t>(1, effective_rate(sample_rate) / 50);
  for (std::size_t start = 0; start < samples.size(); start += result.frame_samples) {
    const auto frame = samples.subspan(start, std::min<std::size_t>(result.frame_samples, samples.size() - start));
    double sum_of_squares = 0.0;
    for (const Sample sample : frame) {
      const double value = scale(sample);
      sum_of_squares += value * value;
    }
    // Dividing by the frame's actual length keeps a short last frame from seeming quieter.
    const double rms = std::sqrt(sum_of_squares / static_cast<double>(frame.size()));
    if (rms > kVoicedFrameRms) {
      ++result.voiced_frames;
      if (!result.first_voiced) {
        // Taken before the frame counter rises, so indexes start at 0.
        result.first_voiced = result.frames;
      }
      result.last_voiced = result.frames;
    }
    ++result.frames;
  }
  return result;
}

}  // namespace

VoicedFrameScan scan_voiced_frames(std::span<const float> samples, std::uint32_t sample_rate) {
  return scan(samples, sample_rate, [](float sample) { return static_cast<double>(sample); });
}

VoicedFrameScan scan_voiced_frames(std::span<const std::int16_t> samples, std::uint32_t sample_rate) {
  return scan(samples, sample_rate, [](std::int16_t sample) { return static_cast<double>(sample) / 32768.0; });
}

bool streaming_empty_final_buffer_has_voice(std::span<const std::uint8_t> pcm_bytes, std::uint32_t sample_rate) {
  std::vector<std::int16_t> samples;
  opus_codec::append_i16le_samples(pcm_bytes, samples);
  // Leaving here also guarantees at least one frame for the division below.
  if (samples.empty()) {
    return false;
  }
  const VoicedFrameScan voiced = scan_voiced_frames(samples, sample_rate);
  const std::uint64_t total_ms = static_cast<std::uint64_t>(samples.size()) * 1000 / effective_rate(sample_rate);
  // One second at 16000 has 50 frames: 6 voiced give 1000 * 6 / 50 = 120 and pass, 5 give 100 and
  // fail.
  const std::uint64_t voiced_ms = total_ms * voiced.voiced_frames / voiced.frames;
  return voiced_ms >= kEmptyFinalMinVoicedMs;
}

}  // namespace talvoro::core
