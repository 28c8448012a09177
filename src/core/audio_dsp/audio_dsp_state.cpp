/*
 * Conditions audio block by block, carrying the DC filter, gain and noise floor from one block to
 * the next, so blocks must arrive in recording order. Each block is cleaned, scaled down if
 * overloaded, stripped of DC and then levelled, while energy sums on both sides of that path feed
 * the RMS summaries.
 */
#include "core/audio_dsp/audio_dsp_state.hpp"

#include <algorithm>
#include <cmath>

#include "common/switch_values.hpp"

namespace talvoro::core {

namespace {

constexpr float kDcPole = 0.995f;
constexpr float kMinThreshold = 0.0015f;
constexpr float kTargetRms = 0.1f;
constexpr float kMaxGain = 15.85f;  // +24 dB
// Capping the floor at 0.004 caps the speech threshold at 0.012, so sustained loud speech cannot
// push the threshold above itself.
constexpr float kMaxNoise = 0.004f;

double sum_of_squares(std::span<const float> block) {
  double sum = 0.0;
  for (float x : block) {
    sum += static_cast<double>(x) * static_cast<double>(x);
  }
  return sum;
}

}  // namespace

AudioDspState::AudioDspState(bool agc_on) : agc(agc_on) {}

AudioDspState AudioDspState::from_env(const common::EnvLookup& env) { return AudioDspState(is_agc_on_by_env(env)); }

bool AudioDspState::is_agc_on_by_env(const common::EnvLookup& env) {
  const auto value = env("ASR_INPUT_AGC");
  if (!value) {
    return true;
  }
  const std::string word = common::switch_word(*value);
  return !(word == "0" || word == "off" || word == "false");
}

void AudioDspState::apply_asr_input_dsp(std::span<float> samples_in) {
  for (std::size_t at = 0; at < samples_in.size(); at += kBlockSamples) {
    condition_block(samples_in.subspan(at, std::min(kBlockSamples, samples_in.size() - at)));
  }
}

void AudioDspState::condition_block(std::span<float> block) {
  const std::size_t n = block.size();
  float peak = 0.0f;
  for (float& x : block) {
    // One NaN or infinity left in would stay in the recursive DC filter and spoil the blocks that
    // follow.
    if (!std::isfinite(x)) {
      x = 0.0f;
    }
    peak = std::max(peak, std::fabs(x));
  }
  pre_energy += sum_of_squares(block);
  if (peak > 1.0f) {
    const float scale = 1.0f / peak;
    for (float& x : block) {
      x *= scale;
    }
  }
  samples += n;
  for (float& x : block) {
    // The previous input and output outlive the block, which avoids a jump at block edges.
    const float y = x - dc_in + kDcPole * dc_out;
    dc_in = x;
    dc_out = y;
    x = y;
  }
  if (agc) {
    // The caller's loop never passes an empty block, so `n` is not zero here.
    const auto r = static_cast<float>(std::sqrt(sum_of_squares(block) / static_cast<double>(n)));
    const float threshold = std::max(3.0f * noise, kMinThreshold);
    // With noise 0.0015 and r 0.02, the threshold is 0.0045 and the target 5; from gain 1.0 this
    // block gets 1 + 4 x 0.4 = 2.6. Blocks at or below the threshold pull the gain back toward 1
    // instead of amplifying noise.
    const float target = r > threshold ? std::clamp(kTargetRms / r, 1.0f, kMaxGain) : 1.0f;
    gain += (target - gain) * (target > gain ? 0.4f : 0.5f);
    for (float& x : block) {
      x *= gain;
    }
    // The floor falls fast, rises fast while it settles in the first blocks, then creeps.
    const float rate = noise > r ? 0.5f : (blocks < 3 ? 0.6f : 0.003f);
    noise = std::clamp(noise + (r - noise) * rate, 0.0f, kMaxNoise);
  }
  post_energy += sum_of_squares(block);
  // With the AGC off the gain stays 1.0, so the average is 1.0 too.
  gain_sum += gain;
  blocks += 1;
}

double AudioDspState::pre_rms() const {
  return samples == 0 ? 0.0 : std::sqrt(pre_energy / static_cast<double>(samples));
}

double AudioDspState::post_rms() const {
  return samples == 0 ? 0.0 : std::sqrt(post_energy / static_cast<double>(samples));
}

double AudioDspState::average_gain() const { return blocks == 0 ? 1.0 : gain_sum / static_cast<double>(blocks); }

}  // namespace talvoro::core
