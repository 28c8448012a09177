/*
 * Checks the UTF-8 helpers on fixed texts: counting, cutting, trimming, repairing and decoding.
 * They share one notion of a character, the Unicode scalar value, so a combining accent counts by
 * itself. Broken bytes are counted as well, and sanitize replaces them with U+FFFD.
 */
#include "common/utf8.hpp"

#include <gtest/gtest.h>

namespace talvoro::common::utf8 {
namespace {

TEST(Utf8, CountsScalarValuesNotBytes) {
  struct Case {
    std::string text;
    std::size_t chars;
  };
  const Case cases[] = {
      {"", 0},
      {"hello", 5},
      {"你好世界", 4},
      {"语音输入 voice", 10},
      {"😀a", 2},                  // four-byte sequence
      {"e\xCC\x81", 2},             // combining accent is its own scalar value
      {std::string("\xFF" "a"), 2},  // a broken byte counts as one character
  };
  for (const auto& c : cases) {
    EXPECT_EQ(char_count(c.text), c.chars) << c.text;
  }
}

TEST(Utf8, TakeCharsNeverCutsInsideACharacter) {
  EXPECT_EQ(take_chars("你好世界", 2), "你好");
  // A count past the end gives the whole text.
  EXPECT_EQ(take_chars("你好世界", 10), "你好世界");
  EXPECT_EQ(take_chars("a😀b", 2), "a😀");
  EXPECT_EQ(take_chars("abc", 0), "");
}

TEST(Utf8, TrimUsesTheUnicodeWhiteSpaceSet) {
  EXPECT_EQ(trim("\u3000 你好 \u3000"), "你好");
  EXPECT_EQ(trim("\u00A0text\u2028"), "text");
  EXPECT_EQ(trim("\t\r\n"), "");
  EXPECT_EQ(trim("\u3000\u3000"), "");
  EXPECT_EQ(trim_start("  a b  "), "a b  ");
  EXPECT_EQ(trim_end("  a b  "), "  a b");
  // Zero-width space and the BOM are not White_Space.
  EXPECT_EQ(trim("\u200Bx\uFEFF"), "\u200Bx\uFEFF");
}

TEST(Utf8, RejectsAndRepairsInvalidSequences) {
  const std::string cases[] = {
      "\xC0\xAF",          // overlong slash
      "\xED\xA0\x80",      // surrogate
      "\xF4\x90\x80\x80",  // past U+10FFFF
      "\xE4\xBD",          // truncated
      "\x80",              // lone continuation
  };
  for (const auto& bad : cases) {
    EXPECT_FALSE(is_valid(bad));
    // The letters on both sides show that the repair swallows no neighbour: the truncated sequence
    // must not take the "b" with it. How many replacement characters stand between them is left
    // open.
    const std::string repaired = sanitize("a" + bad + "b");
    EXPECT_TRUE(is_valid(repaired));
    EXPECT_TRUE(repaired.starts_with("a\uFFFD"));
    EXPECT_TRUE(repaired.ends_with("\uFFFDb"));
  }
  EXPECT_TRUE(is_valid("语音 ok 😀"));
  EXPECT_EQ(sanitize("语音"), "语音");
}

TEST(Utf8, CodePointsRoundTrip) {
  const std::string text = "Talvoro 语音 😀";
  std::u32string points;
  for (char32_t c : CodePoints(text)) {
    points.push_back(c);
  }
  EXPECT_EQ(points, to_code_points(text));
  // Seven letters, a space, two Chinese characters, a space and the emoji make 12 code points out
  // of 19 bytes.
  EXPECT_EQ(points.size(), 12u);
  EXPECT_EQ(from_code_points(points), text);
  EXPECT_EQ(encode(U'\u3000'), "\u3000");
}

}  // namespace
}  // namespace talvoro::common::utf8
