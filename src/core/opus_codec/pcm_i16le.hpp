#pragma once

// Reading 16-bit little-endian PCM bytes as samples.

#include <cstdint>
#include <span>
#include <vector>

namespace talvoro::core::opus_codec {

// Appends the samples of `bytes` (a trailing odd byte is ignored) to `out`, reserving once.
void append_i16le_samples(std::span<const std::uint8_t> bytes, std::vector<std::int16_t>& out);

}  // namespace talvoro::core::opus_codec
