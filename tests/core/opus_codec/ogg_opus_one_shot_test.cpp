/*
 * Checks the one-call encoder that turns 16 kHz 16-bit PCM into a complete Ogg Opus payload, and
 * the builder that wraps PCM unencoded. Encoded bytes are read back through the test page reader
 * or decoder, so the checks concern page layout, granules and sound, not exact compressed bytes.
 * Granules count 48 kHz samples, hence the factor 3 on 16 kHz counts.
 */
#include "core/opus_codec/ogg_opus_one_shot.hpp"

#include <gtest/gtest.h>

#include "core/opus_codec/opus_headers.hpp"
#include "opus_test_helpers.hpp"
#include "support/ogg_opus_reader.hpp"
#include "support/test_audio.hpp"

namespace talvoro::core::opus_codec {
namespace {

std::vector<std::uint8_t> tone_bytes_at_300_hz(std::size_t samples) {
  return testing::to_i16le_bytes(testing::to_i16(testing::sine_wave(300.0, 0.4f, 16000, samples)));
}

TEST(TryEncodeOggOpusStrict, OneSampleIsOneEndPacket) {
  const std::uint64_t lookahead = testing::library_lookahead();
  // A frame is 320 samples (20 ms). The look-ahead zeros and the one sample share a single frame
  // only below this limit, and the one-packet check rests on it.
  ASSERT_LT(lookahead, 320u);
  const auto payload = try_encode_ogg_opus_strict(tone_bytes_at_300_hz(1), 16000);
  ASSERT_TRUE(payload.has_value());
  const auto pages = testing::read_ogg_pages(payload->bytes);
  ASSERT_TRUE(pages.has_value()) << pages.error();
  ASSERT_EQ(pages->size(), 3u);
  EXPECT_EQ(pages->at(0).packets.at(0), build_opus_head(static_cast<std::uint16_t>(3 * lookahead)));
  EXPECT_EQ(pages->at(1).packets.at(0), build_opus_tags());
  EXPECT_TRUE(pages->at(2).end_of_stream);
  EXPECT_EQ(pages->at(2).packets_completed, 1u);
  // The granule counts lookahead + 1 samples, not the 320 of the padded frame, so a decoder drops
  // the padding.
  EXPECT_EQ(pages->at(2).granule, 3 * (lookahead + 1));
}

TEST(TryEncodeOggOpusStrict, AudioPagesCloseOnlyWhenFullAndAtTheEnd) {
  const std::uint64_t lookahead = testing::library_lookahead();
  const std::size_t samples = 16000 * 12;  // 12 s: more packets than one page holds
  const auto payload = try_encode_ogg_opus_strict(tone_bytes_at_300_hz(samples), 16000);
  ASSERT_TRUE(payload.has_value());
  const auto pages = testing::read_ogg_pages(payload->bytes);
  ASSERT_TRUE(pages.has_value()) << pages.error();
  // Rounds up to whole frames: 192000 samples are 600 frames, and a look-ahead of 1 to 320 samples
  // makes it 601.
  const std::uint64_t frames = (lookahead + samples + 319) / 320;
  std::uint64_t packets = 0;
  // Pages 0 and 1 are the two header pages, so audio starts at index 2.
  for (std::size_t i = 2; i < pages->size(); ++i) {
    const auto& page = pages->at(i);
    packets += page.packets_completed;
    if (i + 1 < pages->size()) {
      // 255 is the most lacing values an Ogg page can hold. A packet of 255 bytes or more needs
      // several, so the packets per page vary and the granule is checked against those completed
      // so far.
      EXPECT_EQ(page.lacing_values, 255u) << "page " << i;
      EXPECT_FALSE(page.end_of_stream);
      EXPECT_EQ(page.granule, 3 * 320 * packets) << "page " << i;
    } else {
      EXPECT_TRUE(page.end_of_stream);
      EXPECT_EQ(page.granule, 3 * (lookahead + samples));
    }
  }
  EXPECT_EQ(packets, frames);
  EXPECT_GT(pages->size(), 3u);
}

TEST(TryEncodeOggOpusStrict, PayloadDecodesToTheInput) {
  const auto input = testing::to_i16le_bytes(testing::to_i16(testing::sweep(150, 2500, 0.4f, 16000, 24000)));
  const auto payload = try_encode_ogg_opus_strict(input, 16000);
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(payload->format, "ogg_opus");
  EXPECT_EQ(payload->sample_rate, 16000u);
  EXPECT_TRUE(payload->is_opus);
  EXPECT_EQ(payload->input_bytes, input.size());
  EXPECT_TRUE(payload->encode_ms.has_value());

  const auto decoded = testing::decode_ogg_opus(payload->bytes);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  // The final granule less the pre-skip leaves 3 * 24000 samples at 48 kHz, which is the input
  // length again.
  ASSERT_EQ(decoded->samples.size(), 24000u);
  // As in the streaming encoder, the leading zeros delay the audio by `lookahead` samples.
  const std::ptrdiff_t lag = testing::library_lookahead();
  EXPECT_GT(testing::correlation(testing::from_i16le_bytes(input), decoded->samples, lag), 0.95);
}

struct RefusalCase {
  std::size_t bytes;
  std::uint32_t rate;
  OpusErrorClass expected;
};

class OneShotRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Zero bytes at 48000 break two rules and must report the rate, which pins the order of the
// checks.
TEST_P(OneShotRefusal, ChecksRateThenEmptinessThenParity) {
  const auto [bytes, rate, expected] = GetParam();
  const auto payload = try_encode_ogg_opus_strict(std::vector<std::uint8_t>(bytes, 0), rate);
  ASSERT_FALSE(payload.has_value());
  EXPECT_EQ(payload.error(), expected);
}

INSTANTIATE_TEST_SUITE_P(Inputs, OneShotRefusal,
                         ::testing::Values(RefusalCase{640, 48000, OpusErrorClass::UnsupportedSampleRate},
                                           RefusalCase{0, 48000, OpusErrorClass::UnsupportedSampleRate},
                                           RefusalCase{0, 16000, OpusErrorClass::EmptyAudio},
                                           RefusalCase{3, 16000, OpusErrorClass::InvalidPcm}));

TEST(BuildPcmHttpPayload, KeepsTheBytesAndNamesTheRate) {
  const std::vector<std::uint8_t> pcm(6400, 7);
  const auto payload = build_pcm_http_payload(pcm, 16000);
  EXPECT_EQ(payload.format, "pcm_16000_mono");
  EXPECT_FALSE(payload.is_opus);
  // Nothing is encoded, so there is no encoding time to report.
  EXPECT_FALSE(payload.encode_ms.has_value());
  EXPECT_EQ(payload.input_bytes, 6400u);
  EXPECT_EQ(payload.sample_rate, 16000u);
  EXPECT_EQ(payload.bytes, pcm);
}

}  // namespace
}  // namespace talvoro::core::opus_codec
