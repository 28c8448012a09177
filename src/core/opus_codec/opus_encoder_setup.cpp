/*
 * Wraps the libopus calls for creating, configuring, querying and running an encoder, and turns
 * their return codes into error texts. A caller creates the encoder once, reads its look-ahead,
 * then encodes frames one after another with the same instance, because the codec carries state
 * from frame to frame.
 */
#include "core/opus_codec/opus_encoder_setup.hpp"

#include <fmt/format.h>
#include <opus/opus.h>

namespace talvoro::core::opus_codec {

namespace {

std::string library_failure(std::string_view call, int code) {
  return fmt::format("{} failed: {} ({})", call, code, opus_strerror(code));
}

}  // namespace

void OpusEncoderDeleter::operator()(OpusEncoder* encoder) const { opus_encoder_destroy(encoder); }

std::expected<OpusEncoderHandle, std::string> create_speech_encoder(std::int32_t bitrate) {
  int code = OPUS_OK;
  // The handle owns the encoder from here on, so the error returns below also destroy it.
  OpusEncoderHandle encoder(opus_encoder_create(kOpusSampleRate, 1, OPUS_APPLICATION_VOIP, &code));
  if (code != OPUS_OK || !encoder) {
    return std::unexpected(library_failure("opus_encoder_create", code));
  }
  // Pairs the text to report with the result of a call. Elements of a braced list are evaluated
  // from left to right, so the calls run in the order listed.
  struct Setting {
    std::string_view name;
    int code;
  };
  // The order of these calls is part of the encoder's configuration.
  const Setting settings[] = {
      {"opus_encoder_ctl(OPUS_SET_BITRATE)", opus_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(bitrate))},
      {"opus_encoder_ctl(OPUS_SET_COMPLEXITY)", opus_encoder_ctl(encoder.get(), OPUS_SET_COMPLEXITY(5))},
      {"opus_encoder_ctl(OPUS_SET_VBR)", opus_encoder_ctl(encoder.get(), OPUS_SET_VBR(1))},
      {"opus_encoder_ctl(OPUS_SET_VBR_CONSTRAINT)", opus_encoder_ctl(encoder.get(), OPUS_SET_VBR_CONSTRAINT(1))},
      {"opus_encoder_ctl(OPUS_SET_MAX_BANDWIDTH)",
       opus_encoder_ctl(encoder.get(), OPUS_SET_MAX_BANDWIDTH(OPUS_BANDWIDTH_WIDEBAND))},
      {"opus_encoder_ctl(OPUS_SET_SIGNAL)", opus_encoder_ctl(encoder.get(), OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE))},
      {"opus_encoder_ctl(OPUS_SET_FORCE_CHANNELS)", opus_encoder_ctl(encoder.get(), OPUS_SET_FORCE_CHANNELS(1))},
      {"opus_encoder_ctl(OPUS_SET_DTX)", opus_encoder_ctl(encoder.get(), OPUS_SET_DTX(0))},
      {"opus_encoder_ctl(OPUS_SET_LSB_DEPTH)", opus_encoder_ctl(encoder.get(), OPUS_SET_LSB_DEPTH(16))},
  };
  // All the settings have been applied by now, even after a failing one; the first failure in the
  // list is the one reported.
  for (const auto& setting : settings) {
    if (setting.code != OPUS_OK) {
      return std::unexpected(library_failure(setting.name, setting.code));
    }
  }
  return encoder;
}

std::expected<std::uint16_t, std::string> read_lookahead(OpusEncoder& encoder) {
  opus_int32 lookahead = 0;
  if (const int code = opus_encoder_ctl(&encoder, OPUS_GET_LOOKAHEAD(&lookahead)); code != OPUS_OK) {
    return std::unexpected(library_failure("opus_encoder_ctl(OPUS_GET_LOOKAHEAD)", code));
  }
  // Checked before the cast, which would otherwise wrap: 65536 would become 0.
  if (lookahead < 0 || lookahead > 0xFFFF) {
    return std::unexpected(fmt::format("opus_encoder_ctl(OPUS_GET_LOOKAHEAD) gave {}", lookahead));
  }
  return static_cast<std::uint16_t>(lookahead);
}

std::expected<std::span<const std::uint8_t>, std::string> encode_frame(
    OpusEncoder& encoder, std::span<const std::int16_t, kOpusFrameSamples> frame, OpusPacketBuffer& out) {
  // A negative result is an error code, otherwise it is the packet's length in bytes. The returned
  // span views `out`, so it holds good only until the next frame is encoded into the same buffer.
  const opus_int32 written = opus_encode(&encoder, frame.data(), static_cast<int>(kOpusFrameSamples), out.data(),
                                         static_cast<opus_int32>(out.size()));
  if (written < 0) {
    return std::unexpected(library_failure("opus_encode", written));
  }
  return std::span<const std::uint8_t>(out.data(), static_cast<std::size_t>(written));
}

}  // namespace talvoro::core::opus_codec
