/*
 * Pins how UTF-8 text is measured in grapheme clusters, scalar values and UTF-16 units, and how
 * cluster and unit positions map to byte offsets.
 */
#include "common/graphemes.hpp"

#include <gtest/gtest.h>

#include "common/utf16.hpp"
#include "common/utf8.hpp"

namespace talvoro::common {
namespace {

TEST(Graphemes, CountsUserPerceivedCharactersWhereScalarCountsDiffer) {
  struct Case {
    std::string text;
    std::size_t clusters;
    std::size_t scalars;
  };
  const Case cases[] = {
      {"", 0, 0},
      {"abc", 3, 3},
      {"你好", 2, 2},
      {"👍🏽", 1, 2},
      {"👨‍👩‍👧", 1, 5},
      {"🇯🇵🇫🇷", 2, 4},
      {"e\u0301", 1, 2},
      {"\r\n", 1, 2},
      {"\xFF" "a", 2, 2},  // an invalid byte still counts once
  };
  for (const auto& c : cases) {
    EXPECT_EQ(graphemes::cluster_count(c.text), c.clusters) << c.text;
    EXPECT_EQ(utf8::char_count(c.text), c.scalars) << c.text;
  }
  // The thumb and its skin tone take 4 bytes each, so their cluster runs from 1 to 9; the start
  // and the end of the text are boundaries too.
  EXPECT_EQ(graphemes::boundaries("a👍🏽b"), (std::vector<std::size_t>{0, 1, 9, 10}));
}

TEST(Utf16, MapsUnitPositionsToCharacterBoundaries) {
  // The character after ab takes two units and four bytes, so it covers units 2 and 3 and bytes 2
  // to 5.
  const std::string text = "ab\U0001D4B3c";  // 5 units, 7 bytes
  EXPECT_EQ(utf16::length(text), 5u);
  EXPECT_EQ(utf16::byte_offset_at(text, 2), 2u);
  EXPECT_EQ(utf16::byte_offset_at(text, 3), 6u);  // inside the pair: the next boundary
  EXPECT_EQ(utf16::byte_offset_at(text, 4), 6u);
  EXPECT_EQ(utf16::byte_offset_at(text, 5), 7u);
  EXPECT_EQ(utf16::byte_offset_at(text, 99), 7u);
  EXPECT_EQ(utf16::units_before(text, 6), 4u);
}

}  // namespace
}  // namespace talvoro::common
