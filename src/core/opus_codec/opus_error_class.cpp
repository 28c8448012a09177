/*
 * Sorts error texts into classes by looking for marker substrings, and gives each class a fixed
 * label. The first marker that matches wins, so the order of the table decides for texts that
 * contain several.
 */
#include "core/opus_codec/opus_error_class.hpp"

#include <array>
#include <utility>

namespace talvoro::core::opus_codec {

std::string_view to_label(OpusErrorClass error_class) {
  switch (error_class) {
    case OpusErrorClass::UnsupportedSampleRate:
      return "unsupported_sample_rate";
    case OpusErrorClass::EmptyAudio:
      return "empty_audio";
    case OpusErrorClass::InvalidPcm:
      return "invalid_pcm";
    case OpusErrorClass::EncoderInit:
      return "encoder_init";
    case OpusErrorClass::EncodeFailed:
      return "encode_failed";
    case OpusErrorClass::ContainerWriteFailed:
      return "container_write_failed";
    case OpusErrorClass::Unknown:
      break;
  }
  return "unknown";
}

// A marker may stand anywhere in the text: "pcm_i16le_empty" gives EmptyAudio through "empty",
// while "opus_preskip_out_of_range" matches none and gives Unknown.
OpusErrorClass classify_opus_error_struct(std::string_view text) {
  // In this order: "opus_encoder_init" must be tested before its prefix "opus_encode".
  static constexpr std::array<std::pair<std::string_view, OpusErrorClass>, 6> kMarkers{{
      {"unsupported_sample_rate", OpusErrorClass::UnsupportedSampleRate},
      {"empty", OpusErrorClass::EmptyAudio},
      {"odd_byte", OpusErrorClass::InvalidPcm},
      {"opus_encoder_init", OpusErrorClass::EncoderInit},
      {"opus_encode", OpusErrorClass::EncodeFailed},
      {"ogg_write", OpusErrorClass::ContainerWriteFailed},
  }};
  for (const auto& [marker, error_class] : kMarkers) {
    if (text.find(marker) != std::string_view::npos) {
      return error_class;
    }
  }
  return OpusErrorClass::Unknown;
}

std::string_view classify_opus_error(std::string_view text) { return to_label(classify_opus_error_struct(text)); }

}  // namespace talvoro::core::opus_codec
