/*
 * Turns interleaved device samples into one float per frame. The three public converters differ
 * only in the lambda they hand to `mix`, which owns the frame arithmetic; `frame_peak` works apart
 * from them on floats.
 */
#include "platform/macos/audio/sample_conversion.hpp"

#include <cmath>

namespace talvoro::platform::macos {

namespace {

template <typename Sample, typename Convert>
std::vector<float> mix(std::span<const Sample> interleaved, std::uint16_t channels, Convert convert) {
  // Samples are converted before they are summed, so the sum runs in float and cannot overflow a
  // 16-bit type. Stereo I16 {16384, 0, -32768, -32768, 5} gives {0.25, -1.0}: 5 / 2 is two frames,
  // and the fifth sample is never read.
  std::vector<float> out;
  // Taking 0 channels here also keeps the division below from dividing by zero.
  if (channels <= 1) {
    out.reserve(interleaved.size());
    for (Sample x : interleaved) {
      out.push_back(convert(x));
    }
    return out;
  }
  const std::size_t frames = interleaved.size() / channels;
  out.reserve(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < channels; ++c) {
      sum += convert(interleaved[f * channels + c]);
    }
    out.push_back(sum / static_cast<float>(channels));
  }
  return out;
}

}  // namespace

std::vector<float> down_mix(std::span<const float> interleaved, std::uint16_t channels) {
  return mix(interleaved, channels, [](float x) { return x; });
}

std::vector<float> to_mono_f32(std::span<const std::int16_t> interleaved, std::uint16_t channels) {
  return mix(interleaved, channels, [](std::int16_t x) { return static_cast<float>(x) / 32768.0f; });
}

std::vector<float> to_mono_f32(std::span<const std::uint16_t> interleaved, std::uint16_t channels) {
  return mix(interleaved, channels, [](std::uint16_t x) { return static_cast<float>(x) / 32768.0f - 1.0f; });
}

float frame_peak(std::span<const float> samples) {
  float peak = 0.0f;
  for (float x : samples) {
    if (!std::isnan(x)) {
      peak = std::max(peak, std::fabs(x));
    }
  }
  return peak;
}

}  // namespace talvoro::platform::macos
