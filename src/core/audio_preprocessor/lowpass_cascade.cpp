/*
 * Designs three second-order sections for one cutoff and runs samples through them in place. Each
 * section keeps its own history, so a stream may be split across calls at any point, provided the
 * order is kept.
 */
#include "core/audio_preprocessor/lowpass_cascade.hpp"

#include <cmath>
#include <numbers>

namespace talvoro::core {

LowpassCascade::LowpassCascade(double cutoff_hz, double sample_rate_hz) {
  // Twice the Q of each Butterworth pair (0.5176, 0.7071, 1.9319), in cascade order.
  constexpr std::array<double, 3> kTwiceQ{1.0352762, 1.4142135, 3.8637035};
  const double w0 = 2.0 * std::numbers::pi * cutoff_hz / sample_rate_hz;
  const double cos_w0 = std::cos(w0);
  for (std::size_t i = 0; i < sections_.size(); ++i) {
    const double alpha = std::sin(w0) / kTwiceQ[i];
    // Dividing the coefficients by a0 spares the filter loop a division and gives each section a
    // gain of 1 at 0 Hz.
    const double a0 = 1.0 + alpha;
    Section& section = sections_[i];
    section.b0 = static_cast<float>((1.0 - cos_w0) / 2.0 / a0);
    section.b1 = static_cast<float>((1.0 - cos_w0) / a0);
    section.b2 = section.b0;
    section.a1 = static_cast<float>(-2.0 * cos_w0 / a0);
    section.a2 = static_cast<float>((1.0 - alpha) / a0);
  }
}

void LowpassCascade::process(std::span<float> samples) {
  for (Section& s : sections_) {
    for (float& x : samples) {
      const float y = s.b0 * x + s.b1 * s.x1 + s.b2 * s.x2 - s.a1 * s.y1 - s.a2 * s.y2;
      // The older value must be shifted before the newer one is overwritten.
      s.x2 = s.x1;
      s.x1 = x;
      s.y2 = s.y1;
      s.y1 = y;
      x = y;
    }
  }
}

}  // namespace talvoro::core
