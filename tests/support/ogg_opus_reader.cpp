/*
 * Checks and decodes an Ogg Opus file held in memory, in two stages. The first walks the bytes
 * page by page, copies out each page's header fields and the packets that end on it, and accepts
 * the input only when pages fill it to the last byte. The second runs the first, checks the
 * opening headers, decodes the packets from the third page on and trims the result. A failure in
 * either comes back as an error text, without a partial result.
 */
#include "support/ogg_opus_reader.hpp"

#include <cstring>
#include <memory>

#include <ogg/ogg.h>
#include <opus/opus.h>

namespace talvoro::testing {

namespace {

// Low byte first: 0x38 then 0x01 gives 0x0138, which is 312. `at + 1` must lie inside the vector,
// as nothing is checked here.
std::uint16_t read_le16(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

}  // namespace

std::expected<std::vector<OggPageInfo>, std::string> read_ogg_pages(std::span<const std::uint8_t> bytes) {
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  std::unique_ptr<ogg_sync_state, decltype(&ogg_sync_clear)> sync_guard(&sync, &ogg_sync_clear);
  char* buffer = ogg_sync_buffer(&sync, static_cast<long>(bytes.size()));
  std::memcpy(buffer, bytes.data(), bytes.size());
  ogg_sync_wrote(&sync, static_cast<long>(bytes.size()));

  std::vector<OggPageInfo> pages;
  ogg_stream_state stream;
  bool stream_open = false;
  std::size_t consumed = 0;
  while (true) {
    ogg_page page;
    // A positive result is the size of a page, a negative one counts bytes skipped to find the
    // next, and zero asks for more data. All the data was handed over at once, so zero ends the
    // walk.
    const long seek = ogg_sync_pageseek(&sync, &page);
    if (seek == 0) {
      break;
    }
    if (seek < 0) {
      if (stream_open) {
        ogg_stream_clear(&stream);
      }
      return std::unexpected("bytes skipped at offset " + std::to_string(consumed) + " (bad page or checksum)");
    }
    consumed += static_cast<std::size_t>(seek);
    if (!stream_open) {
      // The first page's serial number sets up the stream; a page with another serial is refused
      // below.
      ogg_stream_init(&stream, ogg_page_serialno(&page));
      stream_open = true;
    }
    OggPageInfo info;
    info.beginning_of_stream = ogg_page_bos(&page) != 0;
    info.end_of_stream = ogg_page_eos(&page) != 0;
    info.continued = ogg_page_continued(&page) != 0;
    info.granule = static_cast<std::uint64_t>(ogg_page_granulepos(&page));
    info.serial = static_cast<std::uint32_t>(ogg_page_serialno(&page));
    info.sequence = static_cast<std::uint64_t>(ogg_page_pageno(&page));
    info.lacing_values = page.header[26];
    info.packets_completed = static_cast<std::size_t>(ogg_page_packets(&page));
    if (ogg_stream_pagein(&stream, &page) != 0) {
      ogg_stream_clear(&stream);
      return std::unexpected("page " + std::to_string(info.sequence) + " refused by the stream");
    }
    ogg_packet packet;
    while (ogg_stream_packetout(&stream, &packet) == 1) {
      // The packet points into memory libogg reuses, so its bytes are copied before the next page
      // goes in.
      info.packets.emplace_back(packet.packet, packet.packet + packet.bytes);
    }
    pages.push_back(std::move(info));
  }
  if (stream_open) {
    ogg_stream_clear(&stream);
  }
  if (consumed != bytes.size()) {
    return std::unexpected(std::to_string(bytes.size() - consumed) + " bytes after the last page");
  }
  return pages;
}

std::expected<DecodedOggOpus, std::string> decode_ogg_opus(std::span<const std::uint8_t> bytes) {
  auto pages = read_ogg_pages(bytes);
  if (!pages) {
    return std::unexpected(pages.error());
  }
  if (pages->size() < 3 || pages->at(0).packets.size() != 1 || pages->at(1).packets.size() != 1) {
    return std::unexpected(std::string("expected OpusHead and OpusTags pages and audio"));
  }
  const auto& head = pages->at(0).packets[0];
  if (head.size() != 19 || std::memcmp(head.data(), "OpusHead", 8) != 0) {
    return std::unexpected(std::string("first packet is not OpusHead"));
  }
  DecodedOggOpus decoded;
  decoded.pre_skip = read_le16(head, 10);
  decoded.final_granule = pages->back().granule;

  int error = OPUS_OK;
  std::unique_ptr<OpusDecoder, decltype(&opus_decoder_destroy)> decoder(opus_decoder_create(16000, 1, &error),
                                                                         &opus_decoder_destroy);
  if (error != OPUS_OK) {
    return std::unexpected(std::string("opus_decoder_create failed"));
  }
  std::vector<std::int16_t> all;
  // An Opus packet holds at most 120 ms, 1920 samples at 16 kHz, so a valid one fits.
  std::vector<std::int16_t> frame(5760);
  for (std::size_t p = 2; p < pages->size(); ++p) {
    for (const auto& packet : pages->at(p).packets) {
      ++decoded.audio_packets;
      if (packet.empty()) {
        continue;  // an empty end-of-stream packet carries no audio
      }
      const int got = opus_decode(decoder.get(), packet.data(), static_cast<opus_int32>(packet.size()), frame.data(),
                                  static_cast<int>(frame.size()), 0);
      if (got < 0) {
        return std::unexpected(std::string("opus_decode failed: ") + opus_strerror(got));
      }
      all.insert(all.end(), frame.begin(), frame.begin() + got);
    }
  }
  // Both counts are in 48 kHz samples and the audio is at 16 kHz, hence the 3: pre-skip 312 and
  // final granule 48312 keep samples 104 up to 16104, one second. A granule of all ones fails the
  // range check.
  const std::size_t skip = decoded.pre_skip / 3;
  const std::size_t end = static_cast<std::size_t>(decoded.final_granule / 3);
  if (end < skip || end > all.size()) {
    return std::unexpected("final granule " + std::to_string(decoded.final_granule) + " outside the decoded " +
                           std::to_string(all.size()) + " samples");
  }
  decoded.samples.assign(all.begin() + static_cast<std::ptrdiff_t>(skip), all.begin() + static_cast<std::ptrdiff_t>(end));
  return decoded;
}

}  // namespace talvoro::testing
