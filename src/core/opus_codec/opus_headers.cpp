/*
 * Assembles the two Ogg Opus header packets byte by byte, with integers in little-endian order
 * whatever the host's own order is.
 */
#include "core/opus_codec/opus_headers.hpp"

#include <string_view>

namespace talvoro::core::opus_codec {

namespace {

void append_text(OggBytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// Writes the lowest byte first: 16000 is 0x3E80, so width 4 gives 80 3E 00 00.
void append_le(OggBytes& out, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i) {
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
}

}  // namespace

OggBytes build_opus_head(std::uint16_t pre_skip) {
  OggBytes head;
  head.reserve(19);
  append_text(head, "OpusHead");
  head.push_back(1);  // version
  head.push_back(1);  // channels
  append_le(head, pre_skip, 2);
  append_le(head, 16000, 4);  // input sample rate
  append_le(head, 0, 2);      // output gain
  head.push_back(0);          // mapping family
  return head;
}

OggBytes build_opus_tags() {
  constexpr std::string_view kVendor = "Quillora";
  OggBytes tags;
  // 8 bytes of signature, 4 of vendor length, 8 of vendor text and 4 of comment count.
  tags.reserve(24);
  append_text(tags, "OpusTags");
  append_le(tags, static_cast<std::uint32_t>(kVendor.size()), 4);
  append_text(tags, kVendor);
  append_le(tags, 0, 4);  // user comments
  return tags;
}

}  // namespace talvoro::core::opus_codec
