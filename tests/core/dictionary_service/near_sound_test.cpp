/*
 * Tests the two steps behind near-sound matching of toneless pinyin: cutting a syllable into
 * initial and final, and scoring two syllables by comparing those parts. The scores feed the
 * window matching of the runtime dictionary.
 */
#include "core/dictionary_service/near_sound.hpp"

#include <string>

#include <gtest/gtest.h>

namespace talvoro::core::dictionary_service {
namespace {

// The two-letter initials zh, ch and sh must win over z, c and s. A syllable that starts with a
// vowel has an empty initial, and a bare zh has an empty final.
TEST(SplitInitialFinal, SplitsOffTheInitialConsonant) {
  struct Case {
    std::string syllable;
    std::string initial;
    std::string final_part;
  };
  const Case cases[] = {
      {"", "", ""},        {"zhang", "zh", "ang"}, {"shi", "sh", "i"}, {"chuang", "ch", "uang"},
      {"zang", "z", "ang"}, {"wei", "w", "ei"},     {"yu", "y", "u"},   {"lv", "l", "v"},
      {"a", "", "a"},       {"er", "", "er"},       {"ang", "", "ang"}, {"zh", "zh", ""},
      {"z", "z", ""},
  };
  for (const auto& c : cases) {
    const auto [initial, final_part] = split_initial_final(c.syllable);
    EXPECT_EQ(initial, c.initial) << c.syllable;
    EXPECT_EQ(final_part, c.final_part) << c.syllable;
  }
}

// An equal part adds 0.5, a confused pair 0.3 and other differences nothing. The expected values
// are written as float sums so that the exact comparison sees the same rounding.
TEST(SyllableScore, AddsEqualAndConfusedParts) {
  struct Case {
    std::string text;
    std::string alias;
    float score;
  };
  const Case cases[] = {
      {"wei", "wei", 1.0F},
      {"zhang", "zang", 0.5F + 0.3F},  // z/zh, equal final
      {"zang", "zhang", 0.5F + 0.3F},  // either order
      {"lan", "nang", 0.3F + 0.3F},    // n/l and an/ang
      {"xin", "xing", 0.5F + 0.3F},
      {"wen", "weng", 0.5F + 0.3F},
      {"jian", "jiang", 0.5F + 0.3F},
      {"an", "ang", 0.5F + 0.3F},      // two empty initials are equal
      {"ba", "pa", 0.5F},
      {"ma", "ni", 0.0F},
      {"si", "shi", 0.3F + 0.5F},
      {"ci", "zi", 0.5F},              // c/z is not a confused pair
  };
  for (const auto& c : cases) {
    EXPECT_EQ(syllable_score(c.text, c.alias), c.score) << c.text << " / " << c.alias;
  }
}

}  // namespace
}  // namespace talvoro::core::dictionary_service
