#pragma once

// Incremental Ogg Opus encoding of 16 kHz mono 16-bit PCM for the streaming recognition: PCM goes in
// chunk by chunk, and each call returns the Ogg bytes completed so far.
//
// Stream layout: OpusHead alone on page 0, OpusTags alone on page 1 (granule 0 both), then audio pages
// of `packets_per_page` 20 ms packets (5 for the default 100 ms). The stream starts with `lookahead`
// zero samples, and every packet's granule is 3 x the 16 kHz samples covered up to its end, so the last
// granule is 3 x (`lookahead` + samples fed). One packet is always held back, so that the last one can
// carry the end-of-stream flag; a page therefore leaves the encoder once the frame after its last packet
// has been encoded.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "core/opus_codec/ogg_page_writer.hpp"
#include "core/opus_codec/opus_encoder_setup.hpp"

namespace talvoro::core::opus_codec {

class OggOpusStreamEncoder {
 public:
  // `page_ms` 20, 40 or 60 gives 1, 2 or 3 packets per page; any other value 5. The header pages are
  // written at once and come out with the first feed or finish. Errors: "opus_encoder_init:{}",
  // "opus_get_lookahead:{}", "opus_preskip_out_of_range", "ogg_write_head:{}", "ogg_write_tags:{}".
  static std::expected<OggOpusStreamEncoder, std::string> create(std::uint64_t page_ms);

  // Little-endian 16-bit samples, any whole number of them (none included). Errors:
  // "opus_stream_already_finished" and "pcm_i16le_odd_byte_len" (nothing changed), "opus_encode:{}" (that
  // frame is lost), "ogg_write_audio:{}" (the packets involved are lost); the encoder stays usable.
  std::expected<OggBytes, std::string> feed_pcm_i16le(std::span<const std::uint8_t> bytes);

  // The rest of the stream, ending with the end-of-stream page; after a successful finish, further
  // finishes return nothing and feeds fail. Errors: "opus_encode:{}", "ogg_write_audio:{}".
  std::expected<OggBytes, std::string> finish();

  std::uint16_t lookahead() const { return lookahead_; }
  bool finished() const { return finished_; }

 private:
  OggOpusStreamEncoder(OpusEncoderHandle encoder, OggPageWriter writer, std::uint16_t lookahead,
                       unsigned packets_per_page);

  std::expected<void, std::string> hold_packet(std::span<const std::uint8_t> packet, std::uint64_t granule);
  std::uint64_t end_granule() const { return 3 * (lookahead_ + fed_samples_); }

  OpusEncoderHandle encoder_;
  OggPageWriter writer_;
  std::vector<std::int16_t> pcm_buffer_;
  std::vector<std::uint8_t> held_packet_;
  bool has_held_packet_ = false;
  std::uint64_t held_granule_ = 0;
  unsigned packets_in_page_ = 0;
  unsigned packets_per_page_;
  std::uint16_t lookahead_;
  std::uint64_t fed_samples_ = 0;
  std::uint64_t encoded_samples_ = 0;
  bool finished_ = false;
  OpusPacketBuffer packet_buffer_{};
};

}  // namespace talvoro::core::opus_codec
