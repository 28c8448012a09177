#pragma once

// Reads what our Ogg Opus encoders write, with the real libraries: libogg splits and checks the pages
// (checksums included), libopus decodes the audio.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace talvoro::testing {

struct OggPageInfo {
  bool beginning_of_stream = false;
  bool end_of_stream = false;
  bool continued = false;  // the page starts inside a packet of the previous page
  std::uint64_t granule = 0;  // all ones when no packet ends on the page
  std::uint32_t serial = 0;
  std::uint64_t sequence = 0;
  std::size_t lacing_values = 0;
  std::size_t packets_completed = 0;
  std::vector<std::vector<std::uint8_t>> packets;  // the packets that end on this page, whole
};

// Every page of the bytes, in order; an error when bytes are left over or a page fails its checksum.
std::expected<std::vector<OggPageInfo>, std::string> read_ogg_pages(std::span<const std::uint8_t> bytes);

struct DecodedOggOpus {
  std::uint16_t pre_skip = 0;         // from OpusHead, 48 kHz samples
  std::uint64_t final_granule = 0;    // of the last page
  std::size_t audio_packets = 0;
  std::vector<std::int16_t> samples;  // 16 kHz, pre-skip removed, cut to the final granule
};

// Decodes the audio packets at 16 kHz with libopus and applies pre-skip and end trimming as RFC 7845
// says a player must.
std::expected<DecodedOggOpus, std::string> decode_ogg_opus(std::span<const std::uint8_t> bytes);

}  // namespace talvoro::testing
