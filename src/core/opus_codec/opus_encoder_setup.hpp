#pragma once

// The libopus encoder both Ogg Opus encoders use: 16 kHz mono speech in 20 ms frames, configured in
// one fixed order; only the bitrate differs between them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

struct OpusEncoder;

namespace talvoro::core::opus_codec {

inline constexpr std::int32_t kOpusSampleRate = 16000;
inline constexpr std::size_t kOpusFrameSamples = 320;  // 20 ms at 16 kHz
inline constexpr std::size_t kOpusMaxPacketBytes = 4000;
inline constexpr std::int32_t kStreamingBitrate = 24000;
inline constexpr std::int32_t kOneShotBitrate = 16000;

struct OpusEncoderDeleter {
  void operator()(OpusEncoder* encoder) const;
};
using OpusEncoderHandle = std::unique_ptr<OpusEncoder, OpusEncoderDeleter>;

// Creates and configures the encoder. The error text names the failed call, its return code and
// libopus's text for it: "opus_encoder_ctl(OPUS_SET_BITRATE) failed: -1 (invalid argument)".
std::expected<OpusEncoderHandle, std::string> create_speech_encoder(std::int32_t bitrate);

// The encoder's look-ahead in 16 kHz samples.
std::expected<std::uint16_t, std::string> read_lookahead(OpusEncoder& encoder);

using OpusPacketBuffer = std::array<std::uint8_t, kOpusMaxPacketBytes>;

// Encodes one 20 ms frame; the packet is the returned leading part of `out`.
std::expected<std::span<const std::uint8_t>, std::string> encode_frame(
    OpusEncoder& encoder, std::span<const std::int16_t, kOpusFrameSamples> frame, OpusPacketBuffer& out);

}  // namespace talvoro::core::opus_codec
