/*
 * Checks the words that name a translation source and destination, the rule that ties the two
 * together, and the mapping from the older TranslationTarget values to such pairs. The last test
 * feeds every mapped pair back through the parsers and the compatibility check, so the mapping
 * cannot drift away from the accepted words.
 */
#include <gtest/gtest.h>

#include "common/enum_words.hpp"
#include "core/domain_models/translation_languages.hpp"

namespace talvoro::core {
namespace {

TEST(TranslationLanguages, SourceCodesAreExactAndMongolianScriptsAreDestinationsOnly) {
  for (const char* code : {"zh", "en", "fil", "bo", "ug"}) {
    EXPECT_EQ(translation_source_language_from_str(code), std::optional<std::string>(code)) << code;
  }
  // Matching is exact: a region suffix, other case, a leading space or a destination prefix each
  // makes the code unknown.
  for (const char* code : {"mn-Cyrl", "mn-Mong", "ZH", "zh-CN", "", " zh", "language:zh"}) {
    EXPECT_FALSE(translation_source_language_from_str(code).has_value()) << '"' << code << '"';
  }
}

TEST(TranslationLanguages, DestinationWords) {
  const std::pair<std::string_view, bool> cases[] = {
      {"same", true},
      {"style:beijing", true},
      {"style:cantonese_light", true},
      {"style:wuhan", true},
      {"language:en", true},
      {"language:fil", true},
      {"language:mn-Cyrl", true},
      {"language:mn-Mong", true},
      {"language:mn", true},
      {"language:", false},
      {"language:EN", false},
      {"language:en-US", false},
      {"language:en ", false},
      {"style:shanghai", false},
      {"style:", false},
      {"Same", false},
      {"en", false},
      {"", false},
  };
  for (const auto& [text, accepted] : cases) {
    const auto parsed = translation_destination_from_str(text);
    EXPECT_EQ(parsed.has_value(), accepted) << '"' << text << '"';
    // A refused word has no value to dereference. An accepted one must come back exactly as it was
    // written.
    if (parsed) {
      EXPECT_EQ(*parsed, text);
    }
  }
}

TEST(TranslationLanguages, DialectStylesNeedAChineseSource) {
  struct Case {
    std::string_view destination;
    std::string_view source;
    bool compatible;
  };
  // Only a "style:" destination depends on the source, which must be exactly "zh". The check does
  // not validate words: "style" without its colon and the empty string both count as compatible,
  // so parsing has to be done separately.
  const Case cases[] = {
      {"style:wuhan", "en", false},  {"style:wuhan", "zh", true},   {"style:beijing", "ZH", false},
      {"same", "ja", true},          {"language:ja", "en", true},   {"language:ja", "zh", true},
      {"style", "en", true},         {"", "en", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(translation_destination_is_compatible_with_source(c.destination, c.source), c.compatible)
        << c.destination << " / " << c.source;
  }
}

TEST(TranslationLanguages, LegacyTargetsMapToValidCompatiblePairs) {
  EXPECT_EQ(to_translation_preferences(TranslationTarget::ZhToEn), (TranslationPair{"zh", "language:en"}));
  EXPECT_EQ(to_translation_preferences(TranslationTarget::ZhToCantoneseLight),
            (TranslationPair{"zh", "style:cantonese_light"}));
  EXPECT_EQ(to_translation_preferences(TranslationTarget::EnToZh), (TranslationPair{"en", "language:zh"}));
  EXPECT_EQ(to_translation_preferences(TranslationTarget::JaToZh), (TranslationPair{"ja", "language:zh"}));
  // Walking the enum by index covers targets that have no explicit expectation above, including
  // ones added later. The index stays below enum_count, so from_index has a value to dereference.
  for (std::size_t i = 0; i < common::enum_count<TranslationTarget>(); ++i) {
    const auto target = *common::from_index<TranslationTarget>(i);
    const auto pair = to_translation_preferences(target);
    EXPECT_TRUE(translation_source_language_from_str(pair.source_language).has_value()) << common::to_word(target);
    EXPECT_TRUE(translation_destination_from_str(pair.destination).has_value()) << common::to_word(target);
    EXPECT_TRUE(translation_destination_is_compatible_with_source(pair.destination, pair.source_language))
        << common::to_word(target);
  }
}

}  // namespace
}  // namespace talvoro::core
