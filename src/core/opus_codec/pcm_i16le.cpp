/*
 * Joins byte pairs, low byte first, into signed samples appended after those already in the
 * output.
 */
#include "core/opus_codec/pcm_i16le.hpp"

namespace talvoro::core::opus_codec {

void append_i16le_samples(std::span<const std::uint8_t> bytes, std::vector<std::int16_t>& out) {
  const std::size_t count = bytes.size() / 2;
  out.reserve(out.size() + count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto low = static_cast<std::uint16_t>(bytes[2 * i]);
    const auto high = static_cast<std::uint16_t>(bytes[2 * i + 1]);
    // The cast from unsigned to signed keeps the bit pattern: bytes FF FF become -1, and 00 80
    // become -32768.
    out.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8))));
  }
}

}  // namespace talvoro::core::opus_codec
