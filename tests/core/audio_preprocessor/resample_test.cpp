/*
 * Exercises the path from captured audio to the target rate: low-pass filtering, linear resampling
 * and conversion to 16-bit bytes. Small tables with hand-computed results fix the rounding and
 * edge rules. The linear resampler that takes one whole buffer serves as the reference: the
 * streaming resampler and the optional-filter wrapper are compared with it sample for sample.
 * Filter checks go by signal level instead, and skip the start of the signal, where the filter has
 * not settled yet.
 */
#include "core/audio_preprocessor/resample.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/audio_preprocessor/lowpass_cascade.hpp"
#include "support/test_audio.hpp"

namespace talvoro::core {
namespace {

// The scale is 32767 on both sides, so -1.0 gives -32767, and -32768 appears only by saturation
// (-2.0 scales to -65534). The fraction is cut towards zero: 0.5 scales to 16383.5 and gives
// 16383, -0.5 gives -16383. NaN becomes silence rather than an undefined cast.
TEST(F32ToI16le, ScalesSaturatesAndTruncates) {
  const std::vector<std::pair<float, std::int16_t>> cases{
      {1.0f, 32767},  {-1.0f, -32767}, {2.0f, 32767}, {-2.0f, -32768}, {0.5f, 16383}, {-0.5f, -16383},
      {0.0f, 0},      {std::numeric_limits<float>::quiet_NaN(), 0},     {std::numeric_limits<float>::infinity(), 32767},
      {-std::numeric_limits<float>::infinity(), -32768},               {0.00002f, 0},
  };
  for (const auto& [input, expected] : cases) {
    const float one[] = {input};
    const auto bytes = f32_to_i16le(one);
    ASSERT_EQ(bytes.size(), 2u);
    // Rebuilds the sample low byte first. Going through the unsigned type keeps the bit pattern,
    // so 0x01 and 0x80 read back as 0x8001, which is -32767.
    const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8)));
    EXPECT_EQ(value, expected) << input;
  }
  const float pair[] = {0.5f, -1.0f};
  // 16383 is 0x3FFF and -32767 is 0x8001, so the low bytes FF and 01 come first in each pair.
  EXPECT_EQ(f32_to_i16le(pair), (std::vector<std::uint8_t>{0xFF, 0x3F, 0x01, 0x80}));
}

TEST(ResampleLinearToTarget, Table) {
  const std::vector<float> six{0, 1, 2, 3, 4, 5};
  // The step is 48000 / 16000 = 3, so the outputs are read at positions 0 and 3 of the six
  // samples.
  EXPECT_EQ(resample_linear_to_target(six, 48000, 16000), (std::vector<float>{0, 3}));
  EXPECT_EQ(resample_linear_to_target(six, 16000, 16000), six);
  EXPECT_TRUE(resample_linear_to_target({}, 48000, 16000).empty());
  EXPECT_TRUE(resample_linear_to_target(six, 0, 16000).empty());
  EXPECT_TRUE(resample_linear_to_target(six, 48000, 0).empty());
  // Upsampling interpolates and holds the last sample past the end.
  const std::vector<float> three{0, 2, 4};
  // The step is 0.5: positions 0, 0.5, 1, 1.5 and 2 give 0 to 4, and position 2.5 has no right
  // neighbour, so it repeats the 4.
  EXPECT_EQ(resample_linear_to_target(three, 8000, 16000), (std::vector<float>{0, 1, 2, 3, 4, 4}));
  // 44.1 kHz: step 2.75625 between the samples.
  const std::vector<float> ramp{0, 1, 2, 3, 4, 5, 6};
  // Each ramp value equals its index, so an output shows the very position it was read at: 0,
  // 2.75625 and 5.5125. Seven samples at this step make 7 / 2.75625 = 2.54, which comes out as
  // three outputs.
  const auto out = resample_linear_to_target(ramp, 44100, 16000);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_FLOAT_EQ(out[1], 2.75625f);
  EXPECT_FLOAT_EQ(out[2], 5.5125f);
}

TEST(StreamingLinearResampler, EqualRatesPassEverySampleOnceAcrossFrames) {
  StreamingLinearResampler resampler(16000, 16000);
  std::vector<float> out;
  std::vector<float> expected;
  // Consecutive values make a sample that is lost, doubled or swapped at a frame border show up in
  // the comparison. The empty frame in the middle must leave the carried state as it was.
  float next = 1;
  for (std::size_t length : {3u, 1u, 0u, 7u, 2u}) {
    std::vector<float> frame;
    for (std::size_t i = 0; i < length; ++i) {
      frame.push_back(next);
      expected.push_back(next++);
    }
    resampler.process(frame, out);
  }
  EXPECT_EQ(out, expected);
}

// A frame of 479 samples is 159 steps of 3 plus 2, so the read position falls differently in
// successive frames and must be carried over. The last frame holds the remaining 11 samples. Whole
// steps land exactly on input samples, which is why the floats can be compared for equality.
TEST(StreamingLinearResampler, WholeStepsMatchTheOneBufferResamplerAcrossUnevenFrames) {
  const auto input = testing::sine_wave(440, 0.5f, 48000, 4801);
  StreamingLinearResampler resampler(48000, 16000);
  std::vector<float> streamed;
  for (std::size_t at = 0; at < input.size(); at += 479) {
    const std::size_t length = std::min<std::size_t>(479, input.size() - at);
    resampler.process(std::span(input).subspan(at, length), streamed);
  }
  EXPECT_EQ(streamed, resample_linear_to_target(input, 48000, 16000));
}

// A source rate of 0 makes a step of 0, with which the read position would never leave the frame.
TEST(StreamingLinearResampler, ZeroRateGivesNothingInsteadOfLooping) {
  StreamingLinearResampler resampler(0, 16000);
  std::vector<float> out;
  const std::vector<float> frame(64, 0.5f);
  resampler.process(frame, out);
  EXPECT_TRUE(out.empty());
}

// Root mean square, summed in double. The span must not be empty, since the sum is divided by its
// size.
double rms(std::span<const float> samples) {
  double sum = 0;
  for (float x : samples) {
    sum += static_cast<double>(x) * x;
  }
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

// At a 16 kHz target rate, content above 8 kHz folds back: 12 kHz would be heard at 4 kHz. A sine
// of amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.354, so the 1 kHz tone must keep its
// level. The filter works in place, and each tone gets a fresh cascade so that no state passes
// between them.
TEST(LowpassCascade, PassesSpeechAndStopsWhatWouldAlias) {
  auto low = testing::sine_wave(1000, 0.5f, 48000, 9600);
  auto high = testing::sine_wave(12000, 0.5f, 48000, 9600);
  LowpassCascade(7000, 48000).process(low);
  LowpassCascade(7000, 48000).process(high);
  // Past the filter's settling time.
  EXPECT_NEAR(rms(std::span(low).subspan(4800)), 0.5 / std::sqrt(2.0), 0.01);
  // 0.01 against 0.354 is a ratio of about 35, or 31 dB.
  EXPECT_LT(rms(std::span(high).subspan(4800)), 0.01);  // over 30 dB down
}

TEST(ResampleToTargetWithOptionalLowpass, FiltersOnlyWhenDownsampling) {
  const auto high = testing::sine_wave(12000, 0.5f, 48000, 9600);
  const auto plain = resample_to_target_with_optional_lowpass(high, 48000, 16000, false);
  EXPECT_EQ(plain, resample_linear_to_target(high, 48000, 16000));
  const auto filtered = resample_to_target_with_optional_lowpass(high, 48000, 16000, true);
  // The 9600 input samples become 3200, so skipping 1600 leaves out the first 0.1 s, as in the
  // cascade test.
  EXPECT_LT(rms(std::span(filtered).subspan(1600)), 0.01);
  const auto up = testing::sine_wave(1000, 0.5f, 8000, 800);
  // With the filter switched on but the rate going up, the result must still equal plain
  // interpolation, because raising the rate causes no folding.
  EXPECT_EQ(resample_to_target_with_optional_lowpass(up, 8000, 16000, true), resample_linear_to_target(up, 8000, 16000));
}

// The words match regardless of case and surrounding blanks. An unset variable leaves the filter
// off, and so does an unlisted word such as "enable" or a number other than 1.
TEST(ResampleLowpassEnabledFromEnv, OnlyTheOnWordsSwitchItOn) {
  const std::vector<std::pair<std::optional<std::string_view>, bool>> cases{
      {std::nullopt, false}, {"1", true}, {" ON ", true}, {"yes", true}, {"True", true},
      {"", false},           {"0", false}, {"2", false},  {"enable", false},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(resample_lowpass_enabled_from_env(value), expected) << (value ? *value : "<unset>");
  }
}

}  // namespace
}  // namespace talvoro::core
