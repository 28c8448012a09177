/*
 * Feeds synthetic buffers to compute_audio_stats, voice_frame_samples and scan_voiced_frames and
 * compares the results with values worked out by hand. Voice is judged per frame of 20 ms, while
 * duration, RMS and peak come from the single samples, so a short last frame can make the two
 * views differ.
 */
#include "core/asr_orchestrator/audio_stats.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace talvoro::core {
namespace {

// `silent` zeros, `loud` samples of `level`, `silent_after` zeros.
std::vector<float> burst(std::size_t silent, std::size_t loud, float level, std::size_t silent_after) {
  std::vector<float> samples(silent, 0.0f);
  samples.insert(samples.end(), loud, level);
  samples.insert(samples.end(), silent_after, 0.0f);
  return samples;
}

TEST(ComputeAudioStats, MeasuresLevelsAndVoiceInTwentyMillisecondFrames) {
  struct Case {
    std::string name;
    std::vector<float> samples;
    std::uint32_t rate;
    AudioStats expected;
  };
  // Without a voiced frame, first voice, leading silence and trailing silence all equal the whole
  // duration and the last voice end is 0. Voice times count whole frames: 420 samples at 16 kHz
  // last 26 ms, but the voiced second frame ends at 40 ms, so trailing silence stops at 0 instead
  // of going negative. At rate 0 two samples make 2000 ms, the voiced first frame ends at 20 ms,
  // and 1980 ms of silence remain.
  const Case cases[] = {
      {"empty keeps the rate", {}, 48000, {0, 0, 0.0, 0.0, 0, 0, 0, 0, 48000, 0.0f}},
      // 48 kHz: frames of 960; 10 silent, 50 voiced, 15 silent.
      {"burst in the middle",
       burst(9600, 48000, 0.25f, 14400),
       48000,
       {72000, 1500, std::sqrt(0.0625 * 48000 / 72000), 50.0 / 75.0, 200, 1200, 200, 300, 48000, 0.25f}},
      {"silence only",
       std::vector<float>(1600, 0.005f),
       16000,
       {1600, 100, 0.005f, 0.0, 100, 0, 100, 100, 16000, 0.005f}},
      // A frame at exactly the threshold is not voiced; the shorter last frame counts as a frame.
      {"threshold and short last frame",
       burst(0, 320, 0.01f, 0),
       16000,
       {320, 20, 0.01f, 0.0, 20, 0, 20, 20, 16000, 0.01f}},
      {"short last frame voiced",
       burst(320, 100, -0.5f, 0),
       16000,
       {420, 26, std::sqrt(0.25 * 100 / 420), 0.5, 20, 40, 20, 0, 16000, 0.5f}},
      // Rate below 2: one-sample frames, one sample is a second.
      {"rate zero", {0.5f, 0.0f}, 0, {2, 2000, std::sqrt(0.125), 0.5, 0, 20, 0, 1980, 0, 0.5f}},
  };
  for (const auto& c : cases) {
    const AudioStats stats = compute_audio_stats(c.samples, c.rate);
    EXPECT_EQ(stats.total_samples, c.expected.total_samples) << c.name;
    EXPECT_EQ(stats.duration_ms, c.expected.duration_ms) << c.name;
    EXPECT_NEAR(stats.rms, c.expected.rms, 1e-6) << c.name;
    EXPECT_NEAR(stats.voiced_ratio, c.expected.voiced_ratio, 1e-9) << c.name;
    EXPECT_EQ(stats.first_voice_ms, c.expected.first_voice_ms) << c.name;
    EXPECT_EQ(stats.last_voice_end_ms, c.expected.last_voice_end_ms) << c.name;
    EXPECT_EQ(stats.leading_silence_ms, c.expected.leading_silence_ms) << c.name;
    EXPECT_EQ(stats.trailing_silence_ms, c.expected.trailing_silence_ms) << c.name;
    EXPECT_EQ(stats.sample_rate, c.expected.sample_rate) << c.name;
    EXPECT_FLOAT_EQ(stats.peak, c.expected.peak) << c.name;
  }
}

TEST(ComputeAudioStats, PeakLeavesOutNotANumber) {
  // The expected 0.3 comes from -0.3, so the peak is an absolute value, and the NaN before it
  // neither wins nor blocks the later sample.
  const std::vector<float> samples{0.1f, std::numeric_limits<float>::quiet_NaN(), -0.3f};
  EXPECT_FLOAT_EQ(compute_audio_stats(samples, 16000).peak, 0.3f);
}

TEST(ScanVoicedFrames, FramesFollowTheRate) {
  EXPECT_EQ(voice_frame_samples(48000), 960u);
  EXPECT_EQ(voice_frame_samples(16000), 320u);
  // 49 / 50 rounds down to 0, and a frame is never shorter than one sample.
  EXPECT_EQ(voice_frame_samples(49), 1u);
  EXPECT_EQ(voice_frame_samples(1), 1u);
  // 640 + 320 + 330 samples are four full frames of 320 and one of 10. Frame indices start at 0,
  // so the loud frame is number 2.
  const VoicedFrames scan = scan_voiced_frames(burst(640, 320, 0.2f, 330), 16000);
  EXPECT_EQ(scan.frames, 5u);
  EXPECT_EQ(scan.voiced, 1u);
  EXPECT_EQ(scan.first_voiced, 2u);
  EXPECT_EQ(scan.last_voiced, 2u);
}

}  // namespace
}  // namespace talvoro::core
