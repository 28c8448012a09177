/*
 * Covers the service that records a baseline, picks the context source for an instruction and
 * fingerprints selected text. A fingerprint joins a fresh nonce with a SipHash digest of nonce and
 * text, so the hash function is first checked against known vectors and then used to build the
 * expected digest. A manual clock and a log capture make the time stamp and the log output exact.
 */
#include "core/context_capture_service/local_context_capture_service.hpp"

#include <gtest/gtest.h>

#include "common/siphash.hpp"
#include "support/log_capture.hpp"
#include "support/manual_clock.hpp"

namespace talvoro::core {
namespace {

using namespace std::chrono_literals;

TEST(LocalContextCaptureService, TheBaselineStampsWallClockMillisecondsAndAZeroCounter) {
  testing::ManualClock clock(std::chrono::system_clock::time_point{} + 1'700'000'000'123ms);
  LocalContextCaptureService service(clock);
  EXPECT_EQ(service.snapshot_baseline("trace-1"), (ContextBaseline{"trace-1", 1'700'000'000'123, 0}));
}

// Differing counters give Clipboard before the words are looked at, even when the stored one is
// larger (1 against 0). With equal counters the words decide: 总结一下 with blanks around it means
// Selection, but the same words followed by 今天的天气 give None.
TEST(LocalContextCaptureService, DecidesTheContextFromTheCountersThenTheInstructionsWords) {
  struct Case {
    std::uint32_t stored;
    std::uint32_t current;
    std::string instruction;
    ContextSource expected;
  };
  const Case cases[] = {
      {1, 0, "随便说点什么", ContextSource::Clipboard},
      {0, 0, "把剪贴板里的内容翻译一下", ContextSource::Clipboard},
      {0, 0, "帮我看看这段话", ContextSource::Selection},
      {0, 0, "把我复制的这段改短", ContextSource::Clipboard},  // clipboard words win
      {0, 0, "  总结一下 ", ContextSource::Selection},
      {0, 0, "总结一下今天的天气", ContextSource::None},
      {0, 0, "写一封邮件", ContextSource::None},
      {0, 0, "", ContextSource::None},
  };
  const LocalContextCaptureService service;
  for (const auto& c : cases) {
    EXPECT_EQ(service.decide_context(c.stored, c.current, c.instruction), c.expected) << c.instruction;
  }
}

TEST(LocalContextCaptureService, NeverCapturesTheSelectionOnThisPlatform) {
  testing::LogCapture log;
  EXPECT_EQ(LocalContextCaptureService().capture_selected_text(), std::nullopt);
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"[selection] 剪贴板含无法安全备份的格式 (non-windows platform)，放弃 Ctrl+C 选区采集"});
}

// The lengths sit around the 8-byte block of SipHash: an empty message, one byte short of a block,
// exactly one block, and one byte short of two. The key bytes 00..0f are read as two little-endian
// words.
TEST(SipHash, MatchesTheReferenceVectorsOfSipHash24) {
  // The reference implementation's vectors: key 00..0f, messages 00, 00 01, … (lengths 0, 7, 8, 15).
  const std::uint64_t k0 = 0x0706050403020100ULL;
  const std::uint64_t k1 = 0x0f0e0d0c0b0a0908ULL;
  std::string message;
  for (int i = 0; i < 16; ++i) {
    message.push_back(static_cast<char>(i));
  }
  EXPECT_EQ(common::siphash::hash(2, 4, k0, k1, message.substr(0, 0)), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(common::siphash::hash(2, 4, k0, k1, message.substr(0, 7)), 0xab0200f58b01d137ULL);
  EXPECT_EQ(common::siphash::hash(2, 4, k0, k1, message.substr(0, 8)), 0x93f5f5799a932462ULL);
  EXPECT_EQ(common::siphash::hash(2, 4, k0, k1, message.substr(0, 15)), 0xa129ca6149be45e5ULL);
}

// The digest uses SipHash-1-3, not the 2-4 rounds of the vectors above. In the last check the
// hashed bytes are x FF ab FF against xa FF b FF; without the separators both would be xab.
TEST(LocalContextCaptureService, TheDigestHashesTheNonceThenTheTextEachEndedByFF) {
  const LocalContextCaptureService service;
  const std::string nonce = "0f8fad5b-d9cb-469f-a165-70867728950e";
  EXPECT_EQ(service.digest_selection("选中的文字", nonce),
            common::siphash::hash(1, 3, 0, 0, nonce + "\xFF" + "选中的文字" + "\xFF"));
  // The separators keep the boundary: moving bytes between nonce and text changes the digest.
  EXPECT_NE(service.digest_selection("ab", "x"), service.digest_selection("b", "xa"));
}

// char_count counts characters, not bytes: 你好 is 2, the blank 1 and world 5, which makes 8, while
// the UTF-8 text has 12 bytes. Because the nonce differs per call, equal texts can be compared
// only by hashing again with the stored nonce.
TEST(LocalContextCaptureService, EveryFingerprintHasAFreshNonceAndCanBeRecomputed) {
  const LocalContextCaptureService service;
  const auto first = service.fingerprint_selection("你好 world");
  const auto second = service.fingerprint_selection("你好 world");
  EXPECT_EQ(first.char_count, 8u);
  EXPECT_EQ(first.nonce.size(), 36u);
  EXPECT_NE(first.nonce, second.nonce);
  EXPECT_NE(first.digest, second.digest);
  EXPECT_EQ(service.digest_selection("你好 world", first.nonce), first.digest);
}

}  // namespace
}  // namespace talvoro::core
