#pragma once

// Sample-rate conversion and 16-bit conversion of whole buffers, and the streaming resampler of the
// preprocessor.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace talvoro::core {

// Linear interpolation at positions 0, step, 2 x step, … (step = from / to) while below the length; the
// last sample is held past the end. Empty input or a zero rate: empty; equal rates: a copy.
std::vector<float> resample_linear_to_target(std::span<const float> samples, std::uint32_t from_rate,
                                             std::uint32_t to_rate);

// When `lowpass` is set and the call downsamples, the input first goes through the anti-alias cascade
// with its cutoff at 0.4375 x `to_rate` (7000 Hz for 16 kHz); otherwise only the linear resampler.
std::vector<float> resample_to_target_with_optional_lowpass(std::span<const float> samples, std::uint32_t from_rate,
                                                            std::uint32_t to_rate, bool lowpass);

// "ASR_RESAMPLE_LOWPASS": trimmed and lower-cased "1", "on", "yes", "true" -> on; else (absent too) off.
bool resample_lowpass_enabled_from_env(std::optional<std::string_view> value);

// x x 32767, clamped to [-32768, 32767], truncated toward zero (NaN -> 0), 2 bytes little-endian each.
std::vector<std::uint8_t> f32_to_i16le(std::span<const float> samples);
// The same, appended to `out`.
void append_f32_as_i16le(std::span<const float> samples, std::vector<std::uint8_t>& out);

// The preprocessor's resampler over a stream of frames. Positions are kept relative to the current
// frame: inside a frame, a position p interpolates frame[floor p] toward frame[floor p + 1] (held at the
// frame's last sample), and what is left of the step carries into the next frame. At equal rates every
// input sample comes out exactly once, in order.
class StreamingLinearResampler {
 public:
  StreamingLinearResampler(std::uint32_t from_rate, std::uint32_t to_rate);

  // Appends the resampled frame to `out`; an empty frame changes nothing. A zero rate (a device that
  // reported none) gives no output at all.
  void process(std::span<const float> frame, std::vector<float>& out);

 private:
  double step_;
  double position_ = 0.0;
};

}  // namespace talvoro::core
