#pragma once

// Ogg pages (RFC 3533) of one logical stream, written into an in-memory sink over libogg. The caller
// decides where pages end; a page also closes on its own once it holds 255 lacing values.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <ogg/ogg.h>

namespace talvoro::core::opus_codec {

using OggBytes = std::vector<std::uint8_t>;

enum class PacketEnd : std::uint8_t {
  None,    // the packet may share its page with the packets after it
  Page,    // the page closes after this packet
  Stream,  // the packet ends the stream: its page closes with the end-of-stream flag
};

class OggPageWriter {
 public:
  // Fails only when libogg cannot set up the stream.
  static std::expected<OggPageWriter, std::string> create(std::uint32_t serial);

  // Adds one packet completed at `granule`; the pages it closes go to the sink. The first packet's
  // page carries the beginning-of-stream flag.
  std::expected<void, std::string> write_packet(std::span<const std::uint8_t> packet, std::uint64_t granule,
                                                PacketEnd end);

  // Everything written since the last call; the sink is left empty.
  OggBytes take_bytes();

 private:
  struct StreamDeleter {
    void operator()(ogg_stream_state* stream) const;
  };

  explicit OggPageWriter(std::unique_ptr<ogg_stream_state, StreamDeleter> stream) : stream_(std::move(stream)) {}
  void drain_pages(bool flush);

  std::unique_ptr<ogg_stream_state, StreamDeleter> stream_;
  OggBytes sink_;
  std::int64_t packet_number_ = 0;
};

}  // namespace talvoro::core::opus_codec
