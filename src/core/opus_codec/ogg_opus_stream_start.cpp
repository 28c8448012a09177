/*
 * Prepares an Ogg Opus stream up to the point where audio can follow: encoder first, then its
 * look-ahead, then the page writer with both header packets. The order is forced by the data,
 * since the first header contains a value derived from the look-ahead. Each failing step puts its
 * own prefix before the error text.
 */
#include "core/opus_codec/ogg_opus_stream_start.hpp"

#include "core/opus_codec/opus_headers.hpp"

namespace talvoro::core::opus_codec {

namespace {

// The pre-skip field holds 48 kHz samples in 16 bits: 3 x look-ahead must stay below 65536.
constexpr std::uint32_t kLookaheadLimit = 21846;

}  // namespace

std::expected<OggOpusStreamStart, std::string> start_ogg_opus_stream(std::int32_t bitrate) {
  auto encoder = create_speech_encoder(bitrate);
  if (!encoder) {
    return std::unexpected("opus_encoder_init:" + encoder.error());
  }
  auto lookahead = read_lookahead(**encoder);
  if (!lookahead) {
    return std::unexpected("opus_get_lookahead:" + lookahead.error());
  }
  if (*lookahead >= kLookaheadLimit) {
    return std::unexpected(std::string("opus_preskip_out_of_range"));
  }
  auto writer = OggPageWriter::create(kOggOpusSerial);
  if (!writer) {
    return std::unexpected("ogg_write_head:" + writer.error());
  }
  // A look-ahead of 104 gives a pre-skip of 312; the largest accepted one, 21845, gives 65535 and
  // still fits.
  const auto pre_skip = static_cast<std::uint16_t>(3 * *lookahead);
  if (auto head = writer->write_packet(build_opus_head(pre_skip), 0, PacketEnd::Page); !head) {
    return std::unexpected("ogg_write_head:" + head.error());
  }
  if (auto tags = writer->write_packet(build_opus_tags(), 0, PacketEnd::Page); !tags) {
    return std::unexpected("ogg_write_tags:" + tags.error());
  }
  return OggOpusStreamStart{std::move(*encoder), *lookahead, std::move(*writer)};
}

}  // namespace talvoro::core::opus_codec
