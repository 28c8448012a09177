#pragma once

// What both Ogg Opus encoders do first: a configured encoder, its look-ahead, and a page writer that
// already holds the OpusHead and OpusTags pages.

#include <cstdint>
#include <expected>
#include <string>

#include "core/opus_codec/ogg_page_writer.hpp"
#include "core/opus_codec/opus_encoder_setup.hpp"

namespace talvoro::core::opus_codec {

struct OggOpusStreamStart {
  OpusEncoderHandle encoder;
  std::uint16_t lookahead = 0;  // 16 kHz samples
  OggPageWriter writer;
};

// Errors: "opus_encoder_init:{}", "opus_get_lookahead:{}", "opus_preskip_out_of_range",
// "ogg_write_head:{}", "ogg_write_tags:{}".
std::expected<OggOpusStreamStart, std::string> start_ogg_opus_stream(std::int32_t bitrate);

}  // namespace talvoro::core::opus_codec
