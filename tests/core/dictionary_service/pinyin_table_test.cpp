/*
 * Tests the character-to-syllable table used for near-sound matching: known readings, characters
 * that must have none, and a sweep over the covered range. An empty string means no reading.
 */
#include "core/dictionary_service/pinyin_table.hpp"

#include <string>

#include <gtest/gtest.h>

namespace talvoro::core {
namespace {

TEST(UnihanPinyinTable, GivesTheTonelessFirstReading) {
  const PinyinTable& table = unihan_pinyin_table();
  struct Case {
    char32_t c;
    std::string syllable;
  };
  const Case cases[] = {
      {U'微', "wei"}, {U'维', "wei"}, {U'威', "wei"}, {U'薇', "wei"}, {U'心', "xin"}, {U'信', "xin"},
      {U'二', "er"},  {U'位', "wei"}, {U'码', "ma"},  {U'发', "fa"},  {U'法', "fa"},  {U'货', "huo"},
      {U'中', "zhong"}, {U'长', "zhang"},  // first of several readings
      {U'女', "nv"},  {U'绿', "lv"},     // ü spelled v
      {U'\u3400', "qiu"},                 // first character of the extension A block
      {U'\u9FA5', "yu"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(table.syllable(c.c), c.syllable) << static_cast<std::uint32_t>(c.c);
  }
}

// U+33FF and U+A000 lie just outside the range swept in the next test, so they catch a lookup that
// is off by one at either end.
TEST(UnihanPinyinTable, HasNothingForOtherCharacters) {
  const PinyinTable& table = unihan_pinyin_table();
  for (char32_t c : {U'a', U'Z', U'1', U'，', U'。', U'\u3000', U'\u33FF', U'\uA000', U'\U0001F600', U'\uFFFD'}) {
    EXPECT_TRUE(table.syllable(c).empty()) << static_cast<std::uint32_t>(c);
  }
}

// The range holds 27648 code points, and some may lack a reading, so the test asks for more than
// 20000 instead of all. Readings must be plain a to z, with no tone marks or ü.
TEST(UnihanPinyinTable, CoversTheBasicBlocks) {
  const PinyinTable& table = unihan_pinyin_table();
  std::size_t with_reading = 0;
  for (char32_t c = 0x3400; c <= 0x9FFF; ++c) {
    const std::string_view syllable = table.syllable(c);
    with_reading += syllable.empty() ? 0 : 1;
    for (char letter : syllable) {
      ASSERT_TRUE(letter >= 'a' && letter <= 'z') << static_cast<std::uint32_t>(c);
    }
  }
  EXPECT_GT(with_reading, 20000u);
}

}  // namespace
}  // namespace talvoro::core
