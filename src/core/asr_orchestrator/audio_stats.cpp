/*
 * Measures a recording's level and finds its voice by comparing the RMS of short frames with a
 * threshold. compute_audio_stats takes peak and RMS over the samples, then turns the frame indexes
 * of scan_voiced_frames into times. Nothing is kept between calls, so a recording can also be
 * scanned in pieces, as long as each piece but the last holds whole frames.
 */
#include "core/asr_orchestrator/audio_stats.hpp"

#include <algorithm>
#include <cmath>

namespace talvoro::core {
namespace {

std::uint32_t effective_rate(std::uint32_t sample_rate) { return std::max<std::uint32_t>(sample_rate, 1); }

// Needs at least one sample: an empty span would divide zero by zero and give NaN.
double mean_square(std::span<const float> samples) {
  double sum = 0.0;
  for (const float x : samples) {
    sum += static_cast<double>(x) * static_cast<double>(x);
  }
  return sum / static_cast<double>(samples.size());
}

}  // namespace

// 320 samples at 16000 Hz; below 50 Hz the division gives 0, and the scan's loop would not advance
// without the minimum of 1.
std::size_t voice_frame_samples(std::uint32_t sample_rate) {
  return std::max<std::size_t>(1, effective_rate(sample_rate) / 50);
}

VoicedFrames scan_voiced_frames(std::span<const float> samples, std::uint32_t sample_rate) {
  const std::size_t frame = voice_frame_samples(sample_rate);
  VoicedFrames scan;
  for (std::size_t at = 0; at < samples.size(); at += frame) {
    const auto block = samples.subspan(at, std::min(frame, samples.size() - at));
    if (std::sqrt(mean_square(block)) > kVoicedFrameRms) {
      scan.voiced += 1;
      if (!scan.first_voiced) {
        scan.first_voiced = scan.frames;
      }
      scan.last_voiced = scan.frames;
    }
    scan.frames += 1;
  }
  return scan;
}

AudioStats compute_audio_stats(std::span<const float> samples, std::uint32_t sample_rate) {
  AudioStats stats;
  stats.sample_rate = sample_rate;
  if (samples.empty()) {
    return stats;
  }
  const std::uint64_t rate = effective_rate(sample_rate);
  stats.total_samples = samples.size();
  stats.duration_ms = stats.total_samples * 1000 / rate;
  for (const float x : samples) {
    if (!std::isnan(x)) {
      stats.peak = std::max(stats.peak, std::fabs(x));
    }
  }
  stats.rms = std::sqrt(mean_square(samples));

  const VoicedFrames scan = scan_voiced_frames(samples, sample_rate);
  stats.voiced_ratio = static_cast<double>(scan.voiced) / static_cast<double>(scan.frames);
  if (scan.first_voiced) {
    // Voiced frames 3 to 5 give 60 ms and 120 ms. A shorter last frame still counts as 20 ms, so
    // the end can pass the duration; the unsigned subtraction below is guarded for that.
    stats.first_voice_ms = 20 * static_cast<std::uint64_t>(*scan.first_voiced);
    stats.last_voice_end_ms = 20 * (static_cast<std::uint64_t>(*scan.last_voiced) + 1);
  } else {
    stats.first_voice_ms = stats.duration_ms;
    stats.last_voice_end_ms = 0;
  }
  stats.leading_silence_ms = std::min(stats.duration_ms, stats.first_voice_ms);
  stats.trailing_silence_ms =
      stats.duration_ms > stats.last_voice_end_ms ? stats.duration_ms - stats.last_voice_end_ms : 0;
  return stats;
}

}  // namespace talvoro::core
