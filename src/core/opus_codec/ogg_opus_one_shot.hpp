#pragma once

// Whole-recording encoders for the HTTP recognition upload.

#include <cstdint>
#include <expected>
#include <span>

#include "core/opus_codec/asr_http_audio_payload.hpp"
#include "core/opus_codec/opus_error_class.hpp"

namespace talvoro::core::opus_codec {

// Encodes 16 kHz mono 16-bit little-endian PCM into one Ogg Opus stream (16 kb/s, otherwise the
// streaming encoder's settings and headers). The audio is `lookahead` zeros followed by the input;
// every packet carries the granule of its end, the last one the end-of-stream flag, and audio pages
// close only when full (255 lacing values) or at the end. Checks run in this order: rate 16000
// (UnsupportedSampleRate), non-empty (EmptyAudio), even length (InvalidPcm). Synchronous, CPU-bound.
std::expected<AsrHttpAudioPayload, OpusErrorClass> try_encode_ogg_opus_strict(std::span<const std::uint8_t> pcm_bytes,
                                                                              std::uint32_t sample_rate);

// The PCM as given, with format "pcm_{rate}_mono".
AsrHttpAudioPayload build_pcm_http_payload(std::span<const std::uint8_t> pcm_bytes, std::uint32_t sample_rate);

}  // namespace talvoro::core::opus_codec
