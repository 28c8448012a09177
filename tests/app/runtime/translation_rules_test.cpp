// The translation pipeline's own decisions: the language fields of each pair of preferences, the rule
// that keeps a fallback reply from being pasted, and the request's exact JSON.

#include <gtest/gtest.h>

#include "app/runtime/translation_rules.hpp"
#include "common/json.hpp"
#include "core/organizer/rewrite_intent.hpp"

namespace talvoro::app {
namespace {

using core::TranslationTarget;

TEST(TranslationRulesTest, EachPairOfLanguagePreferencesGivesItsWireFields) {
  struct Case {
    std::string name;
    std::string source;
    std::string destination;
    std::optional<TranslationWireFields> expected;
  };
  const Case cases[] = {
      {"into English", "zh", "language:en", TranslationWireFields{"zh", std::nullopt, "en"}},
      {"same language", "ja", "same", TranslationWireFields{"ja", std::nullopt, "ja"}},
      {"into Mongolian script", "zh", "language:mn-Mong", TranslationWireFields{"zh", std::nullopt, "mn-Mong"}},
      {"into Cyrillic Mongolian", "en", "language:mn-Cyrl", TranslationWireFields{"en", std::nullopt, "mn-Cyrl"}},
      {"from Tibetan", "bo", "language:fil", TranslationWireFields{"bo", std::nullopt, "fil"}},
      {"Beijing style", "zh", "style:beijing", TranslationWireFields{std::nullopt, TranslationTarget::ZhToBeijing, std::nullopt}},
      {"Sichuan style", "zh", "style:sichuan", TranslationWireFields{std::nullopt, TranslationTarget::ZhToSichuan, std::nullopt}},
      {"light Cantonese", "zh", "style:cantonese_light",
       TranslationWireFields{std::nullopt, TranslationTarget::ZhToCantoneseLight, std::nullopt}},
      {"Wuhan style", "zh", "style:wuhan", TranslationWireFields{std::nullopt, TranslationTarget::ZhToWuhan, std::nullopt}},
      {"style from English", "en", "style:beijing", std::nullopt},
      {"unknown style", "zh", "style:shanghai", std::nullopt},
      {"empty language", "zh", "language:", std::nullopt},
      {"unknown language", "zh", "language:xx", std::nullopt},
      {"code case differs", "zh", "language:EN", std::nullopt},
      {"script as source", "mn-Mong", "language:zh", std::nullopt},
      {"unknown source", "klingon", "same", std::nullopt},
      {"empty source", "", "language:en", std::nullopt},
      {"bare code destination", "zh", "en", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(translation_wire_fields(c.source, c.destination), c.expected) << c.name;
  }
}

TEST(TranslationRulesTest, OnlyARealTranslationMayBePasted) {
  struct Case {
    std::string name;
    std::string provider;
    std::optional<std::string> fallback_kind;
    bool expected;
  };
  const Case cases[] = {
      {"translated", "deepseek", std::nullopt, true},
      {"fallback kind", "deepseek", "timeout", false},
      {"provider says fallback", "local_fallback", std::nullopt, false},
      {"in capitals", "FALLBACK-Proxy", std::nullopt, false},
      {"mixed case", "proxyFallBack", std::nullopt, false},
      {"unknown provider", "unknown", std::nullopt, true},
  };
  for (const Case& c : cases) {
    core::LlmOrganizeResponse reply{.text = "Hello", .prompt_version = "v1", .provider = c.provider};
    reply.fallback_kind = c.fallback_kind;
    EXPECT_EQ(translation_result_allows_auto_inject(reply), c.expected) << c.name;
  }
}

TEST(TranslationRulesTest, TheRequestCarriesTheTextUnchangedAndOnlyItsLanguageFields) {
  const core::FocusSnapshot focus{.app_name = "微信", .app_executable = "com.tencent.xinWeChat", .window_title = ""};
  EXPECT_EQ(common::json::dump(core::to_json(build_translation_rewrite_intent(
                "trace-1", " 你好 ", *translation_wire_fields("ja", "same"), focus, true))),
            R"({"trace_id":"trace-1","raw_asr":" 你好 ","base_result":" 你好 ","task_type":"translation",)"
            R"("translation_source_language":"ja","translation_target_language":"ja","domain":"general",)"
            R"("scene":"plain_input","style":null,"length_hint":"normal","app_name":"微信","window_title":"",)"
            R"("rollout_short_press_model_first":true,"candidate_terms":[]})");
  EXPECT_EQ(common::json::dump(core::to_json(build_translation_rewrite_intent(
                "", "你好", *translation_wire_fields("zh", "style:beijing"), core::FocusSnapshot::default_snapshot(),
                false))),
            R"({"trace_id":"","raw_asr":"你好","base_result":"你好","task_type":"translation",)"
            R"("translation_target":"zh_to_beijing","domain":"general","scene":"plain_input","style":null,)"
            R"("length_hint":"normal","app_name":"unknown","window_title":"",)"
            R"("rollout_short_press_model_first":false,"candidate_terms":[]})");
}

}  // namespace
}  // namespace talvoro::app
