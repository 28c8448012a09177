#include "core/audio_dsp/audio_dsp_state.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "support/fake_environment.hpp"
#include "support/test_audio.hpp"

namespace talvoro::core {
namespace {

TEST(AudioDspState, AgcSwitchWords) {
  const std::vector<std::pair<std::optional<std::string>, bool>> cases{
      {std::nullopt, true}, {"0", false}, {" OFF ", false}, {"false", false}, {"", true}, {"no", true}, {"1", true},
  };
  for (const auto& [value, expected] : cases) {
    std::map<std::string, std::string, std::less<>> variables;
    if (value) {
      variables.emplace("ASR_INPUT_AGC", *value);
    }
    EXPECT_EQ(AudioDspState::is_agc_on_by_env(testing::fake_environment(variables)), expected)
        << (value ? *value : "<unset>");
  }
}

TEST(AudioDspState, OverloadedBlockIsNormalisedBeforeTheDcFilter) {
  AudioDspState state(false);
  std::vector<float> block{2.0f, 1.0f};
  state.apply_asr_input_dsp(block);
  // Halved to 1.0, 0.5; then y = x - dc_in + 0.995 dc_out.
  EXPECT_FLOAT_EQ(block[0], 1.0f);
  EXPECT_FLOAT_EQ(block[1], 0.5f - 1.0f + 0.995f * 1.0f);
  EXPECT_DOUBLE_EQ(state.pre_energy, 5.0);  // measured before the normalisation
  EXPECT_EQ(state.samples, 2u);
  EXPECT_FLOAT_EQ(state.gain, 1.0f);
  EXPECT_FLOAT_EQ(state.noise, 0.0015f);
}

TEST(AudioDspState, NonFiniteSamplesCountAsZero) {
  AudioDspState state(false);
  std::vector<float> block{std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 0.5f};
  state.apply_asr_input_dsp(block);
  EXPECT_DOUBLE_EQ(state.pre_energy, 0.25);
  EXPECT_FLOAT_EQ(block[0], 0.0f);
  EXPECT_FLOAT_EQ(block[1], 0.0f);
}

TEST(AudioDspState, BlocksOf1600CarryTheDcFilterAcrossCalls) {
  AudioDspState split(false);
  AudioDspState whole(false);
  auto a = testing::sine_wave(300, 0.3f, 16000, 4000);
  auto b = a;
  split.apply_asr_input_dsp(std::span(a).first(1000));
  split.apply_asr_input_dsp(std::span(a).subspan(1000));
  whole.apply_asr_input_dsp(b);
  EXPECT_EQ(split.blocks, 1u + 2u);  // 1000 | 1600 + 1400
  EXPECT_EQ(whole.blocks, 3u);       // 1600 + 1600 + 800
  // Block boundaries only matter to the gain control; the DC filter runs on as one stream.
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_FLOAT_EQ(a[i], b[i]) << i;
  }
}

struct GainCase {
  double block_rms;
  float gain_before;
  float gain_after;
};

class AgcStep : public ::testing::TestWithParam<GainCase> {};

TEST_P(AgcStep, MovesTheGainTowardItsTarget) {
  const auto [block_rms, gain_before, gain_after] = GetParam();
  AudioDspState state(true);
  state.gain = gain_before;
  state.blocks = 10;  // past the settling blocks
  // A 1 kHz tone passes the DC filter almost unchanged.
  auto block = testing::sine_wave(1000, static_cast<float>(block_rms * std::sqrt(2.0)), 16000, 1600);
  state.apply_asr_input_dsp(block);
  EXPECT_NEAR(state.gain, gain_after, 0.02);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, AgcStep,
    ::testing::Values(GainCase{0.001, 3.0f, 2.0f},                  // quiet: half-way back to 1.0
                      GainCase{0.05, 1.0f, 1.0f + (2.0f - 1.0f) * 0.4f},  // target 0.1 / 0.05 = 2.0
                      GainCase{0.005, 1.0f, 1.0f + (15.85f - 1.0f) * 0.4f},  // 20 capped at 15.85
                      GainCase{0.05, 4.0f, 4.0f + (2.0f - 4.0f) * 0.5f}));  // falling: half the distance

TEST(AudioDspState, NoiseFloorSettlesFastThenCreepsAndIsCapped) {
  AudioDspState state(true);
  auto loud = testing::sine_wave(1000, 0.5f, 16000, 1600);
  state.apply_asr_input_dsp(loud);
  // Rising toward a loud block in the first blocks: 60 % of the way, then clamped to 0.004.
  EXPECT_FLOAT_EQ(state.noise, 0.004f);
  std::vector<float> silence(1600, 0.0f);
  state.dc_in = state.dc_out = 0.0f;
  state.apply_asr_input_dsp(silence);
  EXPECT_FLOAT_EQ(state.noise, 0.002f);  // falls half-way to 0
}

TEST(AudioDspState, SummariesOfAFreshState) {
  const AudioDspState state(true);
  EXPECT_EQ(state.pre_rms(), 0.0);
  EXPECT_EQ(state.post_rms(), 0.0);
  EXPECT_EQ(state.average_gain(), 1.0);
}

}  // namespace
}  // namespace talvoro::core
