#include "core/opus_codec/opus_headers.hpp"

#include <gtest/gtest.h>

namespace talvoro::core::opus_codec {
namespace {

TEST(OpusHeaders, OpusHeadIsNineteenBytesLittleEndian) {
  const OggBytes expected{'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 1, 0x38, 0x01, 0x80, 0x3E, 0x00, 0x00, 0, 0, 0};
  EXPECT_EQ(build_opus_head(312), expected);
}

TEST(OpusHeaders, OpusTagsCarriesTheVendorAndNoComments) {
  const OggBytes expected{'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 8,   0,   0, 0,
                          'Q', 'u', 'i', 'l', 'l', 'o', 'r', 'a', 0, 0, 0, 0};
  EXPECT_EQ(build_opus_tags(), expected);
}

TEST(OpusHeaders, SerialSpellsQuil) {
  EXPECT_EQ(kOggOpusSerial >> 24, static_cast<std::uint32_t>('Q'));
  EXPECT_EQ((kOggOpusSerial >> 16) & 0xFF, static_cast<std::uint32_t>('u'));
  EXPECT_EQ((kOggOpusSerial >> 8) & 0xFF, static_cast<std::uint32_t>('i'));
  EXPECT_EQ(kOggOpusSerial & 0xFF, static_cast<std::uint32_t>('l'));
}

}  // namespace
}  // namespace talvoro::core::opus_codec
