/*
 * Produces mono samples one at a time, either a sine tone or alternating voiced and quiet
 * segments. Phase, random state and segment counters live in the generator, so successive fill
 * calls continue the signal whatever the block size. Random draws follow a fixed order, so kind,
 * rate and seed determine the output.
 */
#include "platform/audio_input/generated_signal.hpp"

#include <cmath>
#include <numbers>

namespace talvoro::platform::audio_input {

namespace {

constexpr double kToneHz = 440.0;
constexpr float kToneAmplitude = 0.3f;
constexpr float kNoiseAmplitude = 0.002f;
constexpr float kVoiceAmplitude = 0.25f;

}  // namespace

SignalGenerator::SignalGenerator(GeneratedSignalKind kind, std::uint32_t sample_rate, std::uint32_t seed)
    : kind_(kind), sample_rate_(sample_rate == 0 ? 16000.0 : sample_rate), random_state_(seed == 0 ? 1 : seed) {}

float SignalGenerator::next_random() {
  // Unsigned overflow wraps by definition and is part of the sequence. The top 24 bits fit a float
  // exactly: 0 gives -1, 8388608 gives 0.
  random_state_ = random_state_ * 1664525u + 1013904223u;
  return static_cast<float>(random_state_ >> 8) / static_cast<float>(1u << 23) - 1.0f;
}

void SignalGenerator::start_segment() {
  voiced_ = !voiced_;
  // Syllables of 120 to 320 ms, pauses of 40 to 200 ms.
  const double seconds = voiced_ ? 0.22 + 0.1 * next_random() : 0.12 + 0.08 * next_random();
  // At 16000 Hz a syllable lasts about 1920 to 5120 samples.
  segment_length_ = segment_left_ = static_cast<std::uint64_t>(seconds * sample_rate_);
  if (voiced_) {
    pitch_hz_ = 160.0 + 50.0 * next_random();
    pitch_slope_ = 80.0 * next_random() / sample_rate_;  // Hz per sample, a rise or fall over the syllable
  }
}

void SignalGenerator::fill(std::span<float> out) {
  if (kind_ == GeneratedSignalKind::Tone) {
    const double step = 2.0 * std::numbers::pi * kToneHz / sample_rate_;
    for (float& x : out) {
      x = kToneAmplitude * static_cast<float>(std::sin(phase_));
      phase_ = std::fmod(phase_ + step, 2.0 * std::numbers::pi);
    }
    return;
  }
  for (float& x : out) {
    if (segment_left_ == 0) {
      start_segment();
    }
    float value = kNoiseAmplitude * next_random();
    if (voiced_) {
      // Runs from 0 at the first sample towards 1, so the half-sine envelope starts and ends each
      // syllable near silence, without a click.
      const double progress = 1.0 - static_cast<double>(segment_left_) / static_cast<double>(segment_length_);
      const auto envelope = static_cast<float>(std::sin(std::numbers::pi * progress));
      float voice = 0.0f;
      for (int harmonic = 1; harmonic <= 6; ++harmonic) {
        voice += static_cast<float>(std::sin(phase_ * harmonic)) / static_cast<float>(harmonic);
      }
      value += kVoiceAmplitude * envelope * voice * 0.5f;
      pitch_hz_ += pitch_slope_;
      // Wrapping at a full turn keeps the harmonics continuous, because each uses a whole multiple
      // of the phase.
      phase_ = std::fmod(phase_ + 2.0 * std::numbers::pi * pitch_hz_ / sample_rate_, 2.0 * std::numbers::pi);
    }
    x = value;
    --segment_left_;
  }
}

std::vector<float> generate_signal(GeneratedSignalKind kind, std::uint32_t sample_rate, std::size_t samples,
                                   std::uint32_t seed) {
  std::vector<float> out(samples);
  SignalGenerator(kind, sample_rate, seed).fill(out);
  return out;
}

}  // namespace talvoro::platform::audio_input
