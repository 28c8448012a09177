/*
 * Checks that a translation context keeps the language string exactly as given and sets both
 * multilingual and provider_scoped unless that string is exactly "zh" or "en"; "EN", "zh-TW" and
 * the empty string are therefore scoped.
 */
#include "core/asr_orchestrator/asr_request_context.hpp"

#include <string>

#include <gtest/gtest.h>

namespace talvoro::core {
namespace {

TEST(AsrRequestContext, TranslationScopesEveryLanguageButChineseAndEnglish) {
  struct Case {
    std::string language;
    bool scoped;
  };
  const Case cases[] = {{"zh", false}, {"en", false}, {"ja", true}, {"EN", true}, {"", true}, {"zh-TW", true}};
  for (const auto& c : cases) {
    const auto context = AsrRequestContext::translation(c.language);
    EXPECT_EQ(context.language, c.language);
    EXPECT_EQ(context.purpose, "translation");
    EXPECT_EQ(context.multilingual, c.scoped) << c.language;
    EXPECT_EQ(context.provider_scoped, c.scoped) << c.language;
  }
}

}  // namespace
}  // namespace talvoro::core
