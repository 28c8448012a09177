#pragma once

// Signals the replay device can play instead of a file: a steady tone, or speech-like audio (voiced
// syllables with a wandering pitch and harmonics between short pauses, over a faint noise floor). Both
// are deterministic, so a benchmark or a headless run hears the same "speech" every time.

#include <cstdint>
#include <span>
#include <vector>

namespace talvoro::platform::audio_input {

enum class GeneratedSignalKind : std::uint8_t { Tone, SpeechLike };

class SignalGenerator {
 public:
  SignalGenerator(GeneratedSignalKind kind, std::uint32_t sample_rate, std::uint32_t seed = 7);

  // The next samples of the endless signal (mono).
  void fill(std::span<float> out);

 private:
  float next_random();  // uniform in [-1, 1)
  void start_segment();

  GeneratedSignalKind kind_;
  double sample_rate_;
  std::uint32_t random_state_;
  double phase_ = 0.0;
  std::uint64_t segment_left_ = 0;
  std::uint64_t segment_length_ = 0;
  bool voiced_ = false;
  double pitch_hz_ = 150.0;
  double pitch_slope_ = 0.0;
};

// `samples` of the signal from its start.
std::vector<float> generate_signal(GeneratedSignalKind kind, std::uint32_t sample_rate, std::size_t samples,
                                   std::uint32_t seed = 7);

}  // namespace talvoro::platform::audio_input
