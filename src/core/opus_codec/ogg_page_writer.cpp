#include "core/opus_codec/ogg_page_writer.hpp"

#include <limits>

namespace talvoro::core::opus_codec {

namespace {

// libogg also closes pages by body size; a fill limit that is never reached leaves only the 255
// lacing values of RFC 3533 and the pages we close ourselves.
constexpr int kUnlimitedPageFill = std::numeric_limits<int>::max();

}  // namespace

void OggPageWriter::StreamDeleter::operator()(ogg_stream_state* stream) const {
  ogg_stream_clear(stream);
  delete stream;
}

std::expected<OggPageWriter, std::string> OggPageWriter::create(std::uint32_t serial) {
  auto* raw = new ogg_stream_state{};
  // The serial is stored as the 32 bits it holds; libogg takes them as an int.
  if (ogg_stream_init(raw, static_cast<int>(serial)) != 0) {
    delete raw;
    return std::unexpected(std::string("ogg_stream_init failed"));
  }
  return OggPageWriter(std::unique_ptr<ogg_stream_state, StreamDeleter>(raw));
}

std::expected<void, std::string> OggPageWriter::write_packet(std::span<const std::uint8_t> packet,
                                                             std::uint64_t granule, PacketEnd end) {
  ogg_packet op{};
  // libogg copies the bytes and never writes through this pointer.
  op.packet = const_cast<unsigned char*>(packet.data());
  op.bytes = static_cast<long>(packet.size());
  op.b_o_s = packet_number_ == 0 ? 1 : 0;
  op.e_o_s = end == PacketEnd::Stream ? 1 : 0;
  op.granulepos = static_cast<ogg_int64_t>(granule);
  op.packetno = packet_number_;
  if (ogg_stream_packetin(stream_.get(), &op) != 0) {
    return std::unexpected(std::string("ogg_stream_packetin failed"));
  }
  ++packet_number_;
  drain_pages(end != PacketEnd::None);
  return {};
}

void OggPageWriter::drain_pages(bool flush) {
  ogg_page page{};
  auto append = [this, &page] {
    sink_.insert(sink_.end(), page.header, page.header + page.header_len);
    sink_.insert(sink_.end(), page.body, page.body + page.body_len);
  };
  while (ogg_stream_pageout_fill(stream_.get(), &page, kUnlimitedPageFill) != 0) {
    append();
  }
  if (flush) {
    while (ogg_stream_flush_fill(stream_.get(), &page, kUnlimitedPageFill) != 0) {
      append();
    }
  }
}

OggBytes OggPageWriter::take_bytes() {
  OggBytes out;
  out.swap(sink_);
  return out;
}

}  // namespace talvoro::core::opus_codec
