/*
 * Changes sample rates by linear interpolation, either over a whole buffer or frame by frame, and
 * packs floats into 16-bit bytes. The whole-buffer path can run the low-pass first; the streaming
 * class leaves filtering to its caller and keeps just a fractional read position between frames.
 */
#include "core/audio_preprocessor/resample.hpp"

#include <cmath>

#include "common/switch_values.hpp"
#include "core/audio_preprocessor/lowpass_cascade.hpp"

namespace talvoro::core {

namespace {

constexpr double kLowpassCutoffShare = 0.4375;

}  // namespace

std::vector<float> resample_linear_to_target(std::span<const float> samples, std::uint32_t from_rate,
                                             std::uint32_t to_rate) {
  if (samples.empty() || from_rate == 0 || to_rate == 0) {
    return {};
  }
  if (from_rate == to_rate) {
    return {samples.begin(), samples.end()};
  }
  const double step = static_cast<double>(from_rate) / static_cast<double>(to_rate);
  const std::size_t n = samples.size();
  std::vector<float> out;
  out.reserve(static_cast<std::size_t>(static_cast<double>(n) / step) + 1);
  // From 48000 to 16000 the step is 3, so seven samples are read at 0, 3 and 6, giving three
  // outputs; the one at 6 has no right neighbour and is copied.
  for (double p = 0.0; p < static_cast<double>(n); p += step) {
    const auto i = static_cast<std::size_t>(p);
    if (i + 1 < n) {
      const auto fraction = static_cast<float>(p - static_cast<double>(i));
      out.push_back(samples[i] + (samples[i + 1] - samples[i]) * fraction);
    } else {
      out.push_back(samples[i]);
    }
  }
  return out;
}

std::vector<float> resample_to_target_with_optional_lowpass(std::span<const float> samples, std::uint32_t from_rate,
                                                            std::uint32_t to_rate, bool lowpass) {
  if (!lowpass || to_rate == 0 || samples.empty() || to_rate >= from_rate) {
    return resample_linear_to_target(samples, from_rate, to_rate);
  }
  // The filter works in place and the input is const, hence the copy. The cascade is new for each
  // call, so no history leaks between buffers.
  std::vector<float> filtered(samples.begin(), samples.end());
  LowpassCascade(kLowpassCutoffShare * to_rate, from_rate).process(filtered);
  return resample_linear_to_target(filtered, from_rate, to_rate);
}

bool resample_lowpass_enabled_from_env(std::optional<std::string_view> value) {
  if (!value) {
    return false;
  }
  const std::string word = common::switch_word(*value);
  return word == "1" || word == "on" || word == "yes" || word == "true";
}

void append_f32_as_i16le(std::span<const float> samples, std::vector<std::uint8_t>& out) {
  out.reserve(out.size() + 2 * samples.size());
  for (float x : samples) {
    std::int16_t value = 0;
    // NaN fails both clamp comparisons and would reach the integer cast, which is undefined for
    // it.
    if (!std::isnan(x)) {
      // 1.0 becomes 32767 and -1.0 becomes -32767; 0.5 scales to 16383.5 and is stored as 16383.
      const float scaled = x * 32767.0f;
      // The clamp keeps the conversion in range; the cast truncates toward zero.
      value = static_cast<std::int16_t>(scaled >= 32767.0f ? 32767.0f : (scaled <= -32768.0f ? -32768.0f : scaled));
    }
    // Going through unsigned makes the byte split plain: -2 is 0xFFFE, written as FE then FF.
    const auto bits = static_cast<std::uint16_t>(value);
    out.push_back(static_cast<std::uint8_t>(bits & 0xFF));
    out.push_back(static_cast<std::uint8_t>(bits >> 8));
  }
}

std::vector<std::uint8_t> f32_to_i16le(std::span<const float> samples) {
  std::vector<std::uint8_t> out;
  append_f32_as_i16le(samples, out);
  return out;
}

StreamingLinearResampler::StreamingLinearResampler(std::uint32_t from_rate, std::uint32_t to_rate)
    : step_(from_rate == 0 || to_rate == 0 ? 0.0 : static_cast<double>(from_rate) / static_cast<double>(to_rate)) {}

void StreamingLinearResampler::process(std::span<const float> frame, std::vector<float>& out) {
  const std::size_t n = frame.size();
  // A step of 0 stands for a missing rate; without this return the loop below would never advance.
  if (n == 0 || step_ <= 0.0) {
    return;
  }
  const auto length = static_cast<double>(n);
  while (position_ < length) {
    const auto i = static_cast<std::size_t>(position_);
    const auto fraction = static_cast<float>(position_ - static_cast<double>(i));
    const float a = frame[i];
    const float b = i + 1 < n ? frame[i + 1] : a;
    out.push_back(a + (b - a) * fraction);
    position_ += step_;
  }
  // Rebases the position on the next frame. With step 3 and frames of 10, reads at 0, 3, 6 and 9
  // leave 12, so the next frame starts at 2. If the position still lies beyond a very short frame,
  // that frame yields nothing and its length is subtracted as well.
  position_ -= length;
}

}  // namespace talvoro::core
