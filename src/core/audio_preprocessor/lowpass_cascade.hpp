#pragma once

// Anti-alias low-pass before downsampling: a sixth-order Butterworth response as three cookbook
// low-pass biquads in series (direct form I, f32), state kept across calls.

#include <array>
#include <cstdint>
#include <span>

namespace talvoro::core {

class LowpassCascade {
 public:
  LowpassCascade(double cutoff_hz, double sample_rate_hz);

  void process(std::span<float> samples);

 private:
  struct Section {
    float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  };
  std::array<Section, 3> sections_;
};

}  // namespace talvoro::core
