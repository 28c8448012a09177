#pragma once

// Input conditioning for recognition: non-finite samples zeroed, overloads normalised, DC removed, and
// the speech levelled by an automatic gain control that tracks the noise floor. One state per recording
// (or per one-shot conditioning), owned by one user at a time.

#include <cstdint>
#include <span>

#include "common/environment.hpp"

namespace talvoro::core {

struct AudioDspState {
  static constexpr std::size_t kBlockSamples = 1600;

  // A new state: gain 1.0, noise 0.0015, AGC from "ASR_INPUT_AGC".
  explicit AudioDspState(bool agc_on);
  static AudioDspState from_env(const common::EnvLookup& env = common::process_environment());

  // "ASR_INPUT_AGC" unset -> on; trimmed and lower-cased "0", "off", "false" -> off; else on.
  static bool is_agc_on_by_env(const common::EnvLookup& env = common::process_environment());

  // Conditions the samples in place, in blocks of 1600 from their start (the last may be shorter).
  void apply_asr_input_dsp(std::span<float> samples);

  // Summaries for the statistics: RMS before and after (0 with no samples), mean gain per block (1.0
  // with no blocks).
  double pre_rms() const;
  double post_rms() const;
  double average_gain() const;

  double pre_energy = 0.0;
  double post_energy = 0.0;
  std::uint64_t samples = 0;
  double gain_sum = 0.0;
  std::uint64_t blocks = 0;
  float dc_in = 0.0f;
  float dc_out = 0.0f;
  float gain = 1.0f;
  float noise = 0.0015f;
  bool agc = true;

 private:
  void condition_block(std::span<float> block);
};

}  // namespace talvoro::core
