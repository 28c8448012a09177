#pragma once

// Failure classes of the Ogg Opus encoders, told apart by the error text.

#include <cstdint>
#include <string_view>

namespace talvoro::core::opus_codec {

enum class OpusErrorClass : std::uint8_t {
  UnsupportedSampleRate,
  EmptyAudio,
  InvalidPcm,
  EncoderInit,
  EncodeFailed,
  ContainerWriteFailed,
  Unknown,
};

// "unsupported_sample_rate", "empty_audio", "invalid_pcm", "encoder_init", "encode_failed",
// "container_write_failed", "unknown".
std::string_view to_label(OpusErrorClass error_class);

// The first class, in declaration order, whose marker the text contains ("unsupported_sample_rate",
// "empty", "odd_byte", "opus_encoder_init", "opus_encode"; "ogg_write"), else Unknown.
OpusErrorClass classify_opus_error_struct(std::string_view text);
std::string_view classify_opus_error(std::string_view text);

}  // namespace talvoro::core::opus_codec
