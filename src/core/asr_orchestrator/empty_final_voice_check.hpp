#pragma once

// What a blank streaming final means: a recording with voice deserves the HTTP retry, a silent one
// does not.

#include <cstdint>
#include <span>

namespace talvoro::core {

inline constexpr std::uint64_t kEmptyFinalMinVoicedMs = 120;

// Whether 16-bit little-endian PCM (a trailing odd byte ignored, samples scaled to -1..1) holds at least
// 120 ms of voice by the frames of `scan_voiced_frames`: voiced ms = (samples x 1000 / rate) x voiced
// frames / frames, rounded down.
bool streaming_empty_final_buffer_has_voice(std::span<const std::uint8_t> pcm_bytes, std::uint32_t sample_rate);

}  // namespace talvoro::core
