/*
 * Collects PCM until a whole frame is there, encodes it and passes the packet through a one-packet
 * delay to the page writer. A feed returns the pages the writer has closed by then, which may be
 * none. Finishing releases the delayed packet with the end-of-stream flag, after which feeds are
 * refused. Two sample counters drive the granules: one counts encoded frames, the other the input
 * accepted.
 */
#include "core/opus_codec/ogg_opus_stream_encoder.hpp"

#include <algorithm>

#include "core/opus_codec/ogg_opus_stream_start.hpp"
#include "core/opus_codec/pcm_i16le.hpp"

namespace talvoro::core::opus_codec {

namespace {

unsigned packets_per_page_for(std::uint64_t page_ms) {
  switch (page_ms) {
    case 20:
      return 1;
    case 40:
      return 2;
    case 60:
      return 3;
    default:
      return 5;
  }
}

}  // namespace

std::expected<OggOpusStreamEncoder, std::string> OggOpusStreamEncoder::create(std::uint64_t page_ms) {
  auto start = start_ogg_opus_stream(kStreamingBitrate);
  if (!start) {
    return std::unexpected(std::move(start.error()));
  }
  return OggOpusStreamEncoder(std::move(start->encoder), std::move(start->writer), start->lookahead,
                              packets_per_page_for(page_ms));
}

// The buffer starts with `lookahead` zeros that fed_samples_ does not count, which is why
// end_granule adds lookahead_.
OggOpusStreamEncoder::OggOpusStreamEncoder(OpusEncoderHandle encoder, OggPageWriter writer, std::uint16_t lookahead,
                                           unsigned packets_per_page)
    : encoder_(std::move(encoder)),
      writer_(std::move(writer)),
      pcm_buffer_(lookahead, 0),
      packets_per_page_(packets_per_page),
      lookahead_(lookahead) {}

std::expected<OggBytes, std::string> OggOpusStreamEncoder::feed_pcm_i16le(std::span<const std::uint8_t> bytes) {
  if (finished_) {
    return std::unexpected(std::string("opus_stream_already_finished"));
  }
  if (bytes.size() % 2 != 0) {
    return std::unexpected(std::string("pcm_i16le_odd_byte_len"));
  }
  fed_samples_ += bytes.size() / 2;
  append_i16le_samples(bytes, pcm_buffer_);

  // Counts the samples already taken from the front, so the buffer is shifted once per call and
  // not once per frame. The error returns must drop them too, or the next feed would encode them
  // again.
  std::size_t consumed = 0;
  auto drop_consumed = [this, &consumed] {
    pcm_buffer_.erase(pcm_buffer_.begin(), pcm_buffer_.begin() + static_cast<std::ptrdiff_t>(consumed));
  };
  // With a look-ahead of 104, a first feed of 640 bytes gives 424 samples: one frame is encoded,
  // its packet is held with granule 960, and 104 samples wait for the next call.
  while (pcm_buffer_.size() - consumed >= kOpusFrameSamples) {
    const std::span<const std::int16_t, kOpusFrameSamples> frame(pcm_buffer_.data() + consumed, kOpusFrameSamples);
    consumed += kOpusFrameSamples;
    auto packet = encode_frame(*encoder_, frame, packet_buffer_);
    if (!packet) {
      drop_consumed();
      return std::unexpected("opus_encode:" + packet.error());
    }
    encoded_samples_ += kOpusFrameSamples;
    if (auto held = hold_packet(*packet, 3 * encoded_samples_); !held) {
      drop_consumed();
      return std::unexpected(std::move(held.error()));
    }
  }
  drop_consumed();
  return writer_.take_bytes();
}

std::expected<OggBytes, std::string> OggOpusStreamEncoder::finish() {
  if (finished_) {
    return writer_.take_bytes();
  }
  if (!pcm_buffer_.empty()) {
    std::array<std::int16_t, kOpusFrameSamples> frame{};
    std::copy(pcm_buffer_.begin(), pcm_buffer_.end(), frame.begin());
    pcm_buffer_.clear();
    auto packet = encode_frame(*encoder_, frame, packet_buffer_);
    if (!packet) {
      return std::unexpected("opus_encode:" + packet.error());
    }
    if (auto held = hold_packet(*packet, end_granule()); !held) {
      return std::unexpected(std::move(held.error()));
    }
  }
  // With no packet held, an empty one is written just to carry the end-of-stream flag. Clearing
  // has_held_packet_ below leaves the vector alone, so `last` stays valid for the write.
  const std::span<const std::uint8_t> last =
      has_held_packet_ ? std::span<const std::uint8_t>(held_packet_) : std::span<const std::uint8_t>();
  const std::uint64_t granule = has_held_packet_ ? held_granule_ : end_granule();
  has_held_packet_ = false;
  if (auto written = writer_.write_packet(last, granule, PacketEnd::Stream); !written) {
    return std::unexpected("ogg_write_audio:" + written.error());
  }
  finished_ = true;
  return writer_.take_bytes();
}

std::expected<void, std::string> OggOpusStreamEncoder::hold_packet(std::span<const std::uint8_t> packet,
                                                                   std::uint64_t granule) {
  if (has_held_packet_) {
    has_held_packet_ = false;
    // The count includes the packet written now. At 5 per page, the fifth closes the page, and
    // that happens when the sixth arrives to be held.
    const bool page_full = ++packets_in_page_ >= packets_per_page_;
    if (page_full) {
      packets_in_page_ = 0;
    }
    auto written = writer_.write_packet(held_packet_, held_granule_, page_full ? PacketEnd::Page : PacketEnd::None);
    if (!written) {
      return std::unexpected("ogg_write_audio:" + written.error());
    }
  }
  // A copy is needed because `packet` points into packet_buffer_, which the next encode_frame
  // overwrites.
  held_packet_.assign(packet.begin(), packet.end());
  held_granule_ = granule;
  has_held_packet_ = true;
  return {};
}

}  // namespace talvoro::core::opus_codec
