#pragma once

// Device buffers to mono f32: I16 as x / 32768, U16 as x / 32768 - 1, and channels averaged frame by
// frame (0 or 1 channel: unchanged; a trailing partial frame is dropped).

#include <cstdint>
#include <span>
#include <vector>

namespace talvoro::platform::macos {

std::vector<float> down_mix(std::span<const float> interleaved, std::uint16_t channels);
std::vector<float> to_mono_f32(std::span<const std::int16_t> interleaved, std::uint16_t channels);
std::vector<float> to_mono_f32(std::span<const std::uint16_t> interleaved, std::uint16_t channels);

// Largest absolute sample, NaN ignored; 0 for an empty buffer.
float frame_peak(std::span<const float> samples);

}  // namespace talvoro::platform::macos
