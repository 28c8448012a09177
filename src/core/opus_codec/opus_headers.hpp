#pragma once

// The two header packets of an Ogg Opus stream (RFC 7845) as this system writes them, and the
// serial number of its one logical stream.

#include <cstdint>

#include "core/opus_codec/ogg_page_writer.hpp"

namespace talvoro::core::opus_codec {

// The bytes "Quil", most significant first.
inline constexpr std::uint32_t kOggOpusSerial = 0x5175696C;

// OpusHead, 19 bytes: version 1, one channel, `pre_skip` (48 kHz samples), input rate 16000, gain 0,
// mapping family 0.
OggBytes build_opus_head(std::uint16_t pre_skip);

// OpusTags, 24 bytes: vendor "Quillora", no user comments.
OggBytes build_opus_tags();

}  // namespace talvoro::core::opus_codec
