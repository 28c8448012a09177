/*
 * Checks the encoder that takes PCM in pieces and returns Ogg Opus bytes as pages fill. A test
 * feeds it any number of times and then calls finish, which closes the stream with an
 * end-of-stream page; the returned bytes, joined in order, make one stream for the page reader or
 * the decoder. The header pages come out with the first successful call, and a packet is held back
 * so that the last one can carry the end flag. Granules count 48 kHz samples, three for each 16
 * kHz input sample.
 */
#include "core/opus_codec/ogg_opus_stream_encoder.hpp"

#include <gtest/gtest.h>

#include "core/opus_codec/opus_headers.hpp"
#include "opus_test_helpers.hpp"
#include "support/ogg_opus_reader.hpp"
#include "support/test_audio.hpp"

namespace talvoro::core::opus_codec {
namespace {

using testing::decode_ogg_opus;
using testing::read_ogg_pages;

// In Ogg, a page on which no packet ends has a granule of -1, which is all ones as an unsigned
// value.
constexpr std::uint64_t kNoPacketGranule = ~std::uint64_t{0};

OggOpusStreamEncoder make_encoder(std::uint64_t page_ms = 100) {
  auto encoder = OggOpusStreamEncoder::create(page_ms);
  EXPECT_TRUE(encoder.has_value()) << encoder.error();
  return std::move(*encoder);
}

// Each sample takes two bytes, so 1600 samples give 3200 bytes, or 100 ms.
std::vector<std::uint8_t> tone_bytes(std::size_t samples, double frequency = 440.0) {
  return testing::to_i16le_bytes(testing::to_i16(testing::sine_wave(frequency, 0.5f, 16000, samples)));
}

// ASSERT needs a void function and returns only from this one: on an error the failure is recorded
// and the stream stays as it was, but the calling test goes on.
void append(OggBytes& out, const std::expected<OggBytes, std::string>& more) {
  ASSERT_TRUE(more.has_value()) << more.error();
  out.insert(out.end(), more->begin(), more->end());
}

TEST(OggOpusStreamEncoder, LookaheadComesFromTheLibrary) {
  EXPECT_EQ(make_encoder().lookahead(), testing::library_lookahead());
}

TEST(OggOpusStreamEncoder, NothingFedGivesHeadersAndOnePaddedEndPage) {
  auto encoder = make_encoder();
  const std::uint64_t lookahead = encoder.lookahead();
  const auto bytes = encoder.finish();
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  const auto pages = read_ogg_pages(*bytes);
  ASSERT_TRUE(pages.has_value()) << pages.error();
  ASSERT_EQ(pages->size(), 3u);

  const auto& head = pages->at(0);
  EXPECT_TRUE(head.beginning_of_stream);
  EXPECT_FALSE(head.end_of_stream);
  EXPECT_EQ(head.serial, kOggOpusSerial);
  EXPECT_EQ(head.sequence, 0u);
  EXPECT_EQ(head.granule, 0u);
  ASSERT_EQ(head.packets.size(), 1u);
  EXPECT_EQ(head.packets[0], build_opus_head(static_cast<std::uint16_t>(3 * lookahead)));

  const auto& tags = pages->at(1);
  EXPECT_FALSE(tags.beginning_of_stream);
  EXPECT_EQ(tags.sequence, 1u);
  EXPECT_EQ(tags.granule, 0u);
  ASSERT_EQ(tags.packets.size(), 1u);
  EXPECT_EQ(tags.packets[0], build_opus_tags());

  const auto& end = pages->at(2);
  EXPECT_TRUE(end.end_of_stream);
  EXPECT_EQ(end.sequence, 2u);
  // Equal to the pre-skip in the head page, so the stream plays for zero samples although it holds
  // a packet.
  EXPECT_EQ(end.granule, 3 * lookahead);
  ASSERT_EQ(end.packets.size(), 1u);
  EXPECT_FALSE(end.packets[0].empty());  // the look-ahead zeros, padded to one frame

  EXPECT_TRUE(encoder.finished());
}

TEST(OggOpusStreamEncoder, EmptyFeedReturnsTheHeaderPagesOnce) {
  auto encoder = make_encoder();
  const auto first = encoder.feed_pcm_i16le({});
  ASSERT_TRUE(first.has_value());
  const auto pages = read_ogg_pages(*first);
  ASSERT_TRUE(pages.has_value()) << pages.error();
  EXPECT_EQ(pages->size(), 2u);
  const auto second = encoder.feed_pcm_i16le({});
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->empty());
}

TEST(OggOpusStreamEncoder, HundredMillisecondChunksGiveOnePageOfFivePacketsPerFeed) {
  auto encoder = make_encoder(100);
  const auto chunk = tone_bytes(1600);

  const auto first = encoder.feed_pcm_i16le(chunk);
  ASSERT_TRUE(first.has_value());
  const auto first_pages = read_ogg_pages(*first);
  ASSERT_TRUE(first_pages.has_value());
  // The look-ahead zeros and 1600 samples make five whole frames and a remainder. The fifth would
  // fill the page, but it could still turn out to be the last packet, so the page waits for more
  // audio.
  EXPECT_EQ(first_pages->size(), 2u) << "only the header pages: the fifth packet is still held";

  for (std::uint64_t feed = 1; feed <= 4; ++feed) {
    const auto out = encoder.feed_pcm_i16le(chunk);
    ASSERT_TRUE(out.has_value());
    // Pages parse on their own, so each feed's bytes can be read alone.
    const auto pages = read_ogg_pages(*out);
    ASSERT_TRUE(pages.has_value()) << pages.error();
    ASSERT_EQ(pages->size(), 1u) << "feed " << feed;
    // Headers took sequence 0 and 1, so feed 1 gives page 2, with granule 3 * 320 * 5 = 4800. Each
    // feed releases the five packets that the one before it completed.
    EXPECT_EQ(pages->at(0).sequence, 1 + feed);
    EXPECT_EQ(pages->at(0).packets_completed, 5u);
    EXPECT_EQ(pages->at(0).granule, 3 * 320 * 5 * feed);
    EXPECT_FALSE(pages->at(0).end_of_stream);
  }
}

struct PageLayoutCase {
  std::uint64_t page_ms;
  std::size_t packets_per_page;
};

class StreamPageLayout : public ::testing::TestWithParam<PageLayoutCase> {};

TEST_P(StreamPageLayout, AudioPagesHoldTheirPacketCountAndEndAtTheFedLength) {
  const auto [page_ms, packets_per_page] = GetParam();
  auto encoder = make_encoder(page_ms);
  const std::uint64_t lookahead = encoder.lookahead();
  OggBytes stream;
  const auto audio = tone_bytes(16000 + 77);  // one second and a bit, in uneven pieces
  // 733 samples is not a multiple of 320, so frames cross the feed boundaries and the encoder must
  // carry the remainder over. The factor 2 keeps each piece an even number of bytes.
  for (std::size_t at = 0; at < audio.size(); at += 2 * 733) {
    const std::size_t length = std::min<std::size_t>(2 * 733, audio.size() - at);
    append(stream, encoder.feed_pcm_i16le(std::span(audio).subspan(at, length)));
  }
  append(stream, encoder.finish());

  const auto pages = read_ogg_pages(stream);
  ASSERT_TRUE(pages.has_value()) << pages.error();
  ASSERT_GT(pages->size(), 3u);
  std::uint64_t packets = 0;
  for (std::size_t i = 2; i < pages->size(); ++i) {
    const auto& page = pages->at(i);
    EXPECT_EQ(page.sequence, i);
    EXPECT_EQ(page.end_of_stream, i + 1 == pages->size());
    if (i + 1 < pages->size()) {
      EXPECT_EQ(page.packets_completed, packets_per_page) << "page " << i;
      packets += page.packets_completed;
      EXPECT_EQ(page.granule, 3 * 320 * packets) << "page " << i;
    } else {
      // The last page takes what is left, so it may be short, and its granule follows the fed
      // length of 16077 samples instead of the packet count.
      EXPECT_LE(page.packets_completed, packets_per_page);
      EXPECT_EQ(page.granule, 3 * (lookahead + 16077));
    }
  }
}

// A packet lasts 20 ms, so 60 gives three per page. 80 is not an accepted length and gives five,
// as 100 does, not four.
INSTANTIATE_TEST_SUITE_P(PageLengths, StreamPageLayout,
                         ::testing::Values(PageLayoutCase{20, 1}, PageLayoutCase{40, 2}, PageLayoutCase{60, 3},
                                           PageLayoutCase{100, 5}, PageLayoutCase{80, 5}));

TEST(OggOpusStreamEncoder, DecodesBackToTheFedToneAndLength) {
  auto encoder = make_encoder();
  // A sweep lines up with itself at one lag only. A steady tone would also match when shifted by a
  // whole period, and the check at lag 0 below would mean little.
  const auto audio = testing::to_i16le_bytes(testing::to_i16(testing::sweep(200, 3000, 0.5f, 16000, 16000)));
  OggBytes stream;
  for (std::size_t at = 0; at < audio.size(); at += 3200) {
    // 16000 samples are 32000 bytes, exactly ten pieces of 3200; subspan needs the full length to
    // be there, so another audio length must stay a multiple of it.
    append(stream, encoder.feed_pcm_i16le(std::span(audio).subspan(at, 3200)));
  }
  append(stream, encoder.finish());

  const auto decoded = decode_ogg_opus(stream);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->pre_skip, 3 * encoder.lookahead());
  EXPECT_EQ(decoded->final_granule, 3u * (encoder.lookahead() + 16000));
  ASSERT_EQ(decoded->samples.size(), 16000u);
  const auto original = testing::from_i16le_bytes(audio);
  // The stream starts with `lookahead` zeros of its own, which the pre-skip (the encoder's delay) does
  // not remove: the fed audio comes out `lookahead` samples late, and only there does it line up.
  const std::ptrdiff_t lag = encoder.lookahead();
  EXPECT_GT(testing::correlation(original, decoded->samples, lag), 0.95);
  EXPECT_LT(testing::correlation(original, decoded->samples, 0), 0.5);
}

TEST(OggOpusStreamEncoder, ShortRemainderIsPaddedButNotCountedInTheGranule) {
  auto encoder = make_encoder();
  OggBytes stream;
  append(stream, encoder.feed_pcm_i16le(tone_bytes(100)));
  append(stream, encoder.finish());
  const auto pages = read_ogg_pages(stream);
  ASSERT_TRUE(pages.has_value());
  // The look-ahead and 100 samples fill at most a few frames, which fit in one five-packet page
  // after the two headers.
  ASSERT_EQ(pages->size(), 3u);
  EXPECT_TRUE(pages->back().end_of_stream);
  EXPECT_EQ(pages->back().granule, 3u * (encoder.lookahead() + 100));
}

// A refused feed must leave no trace. Its three bytes neither use up the pending header pages nor
// leave a sample behind, so the final granule counts only the 640 samples fed afterwards.
TEST(OggOpusStreamEncoder, OddByteFeedChangesNothing) {
  auto encoder = make_encoder();
  const auto odd = encoder.feed_pcm_i16le(std::vector<std::uint8_t>(3, 0));
  ASSERT_FALSE(odd.has_value());
  EXPECT_EQ(odd.error(), "pcm_i16le_odd_byte_len");

  OggBytes stream;
  append(stream, encoder.feed_pcm_i16le(tone_bytes(640)));
  append(stream, encoder.finish());
  const auto pages = read_ogg_pages(stream);
  ASSERT_TRUE(pages.has_value());
  EXPECT_EQ(pages->at(0).sequence, 0u) << "the header pages were still pending after the failed feed";
  EXPECT_EQ(pages->back().granule, 3u * (encoder.lookahead() + 640));
}

// The two calls differ once the stream is finished: a feed would lose audio and is an error, while
// a second finish succeeds with no bytes.
TEST(OggOpusStreamEncoder, FinishedStreamRefusesFeedsAndFinishesEmpty) {
  auto encoder = make_encoder();
  ASSERT_TRUE(encoder.finish().has_value());
  const auto feed = encoder.feed_pcm_i16le(tone_bytes(320));
  ASSERT_FALSE(feed.has_value());
  EXPECT_EQ(feed.error(), "opus_stream_already_finished");
  const auto again = encoder.finish();
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->empty());
}

TEST(OggOpusStreamEncoder, FinishAfterAnExactFrameBoundaryEndsWithTheHeldPacket) {
  auto encoder = make_encoder(20);
  // With a look-ahead of 104, for example, 1176 samples are fed to reach 1280. No remainder needs
  // padding, so finish must send the held fourth packet and not add a fifth.
  const std::size_t samples = 320 * 4 - encoder.lookahead();  // lookahead + samples = four whole frames
  OggBytes stream;
  append(stream, encoder.feed_pcm_i16le(tone_bytes(samples)));
  append(stream, encoder.finish());
  const auto pages = read_ogg_pages(stream);
  ASSERT_TRUE(pages.has_value());
  ASSERT_EQ(pages->size(), 2u + 4u);  // one packet per page, the fourth with the end-of-stream flag
  EXPECT_TRUE(pages->back().end_of_stream);
  EXPECT_EQ(pages->back().packets_completed, 1u);
  EXPECT_EQ(pages->back().granule, 3u * 320 * 4);
  for (const auto& page : *pages) {
    // Each page, the last included, must have a packet ending on it; an empty closing page would
    // not do.
    EXPECT_NE(page.granule, kNoPacketGranule);
  }
}

}  // namespace
}  // namespace talvoro::core::opus_codec
