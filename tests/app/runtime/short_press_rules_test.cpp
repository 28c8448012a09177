// The short pipeline's pure decisions: the legacy route, the two ultra-short bypasses and their switch,
// the caret context a rewrite may use, and the request a short press sends.

#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/runtime/short_press_rules.hpp"

namespace talvoro::app {
namespace {

using core::Domain;
using core::Scene;

// Confidence and style stay fixed, so the expectations that use this helper turn on domain and
// scene alone.
core::RouteDecision route_of(Domain domain, Scene scene) {
  return core::RouteDecision{.confidence = 0.75F, .style = std::nullopt, .domain = domain, .scene = scene};
}

// The rewriting window runs from 13 to 79 characters, and the cases sit on both sides of each end:
// 12 and 80 stay with the local rules. Inside the window either the domain or the scene is enough:
// a General text in a Document qualifies, and so does a CustomerService text in a Command, while
// 13 General characters in PlainInput stay local.
TEST(LegacyShortPressRoute, RewritesOnlyMidLengthCodeDocumentAndCommandTexts) {
  struct Case {
    const char* label;
    std::size_t chars;
    Domain domain;
    Scene scene;
    ShortPressRoute expected;
  };
  const Case cases[] = {
      {"12 chars in code", 12, Domain::Code, Scene::PlainInput, ShortPressRoute::LocalRuleEngine},
      {"13 chars in code", 13, Domain::Code, Scene::PlainInput, ShortPressRoute::LlmShort},
      {"13 chars general plain", 13, Domain::General, Scene::PlainInput, ShortPressRoute::LocalRuleEngine},
      {"13 chars chat reply", 13, Domain::Creative, Scene::ChatReply, ShortPressRoute::LocalRuleEngine},
      {"40 chars document", 40, Domain::General, Scene::Document, ShortPressRoute::LlmShort},
      {"79 chars command", 79, Domain::CustomerService, Scene::Command, ShortPressRoute::LlmShort},
      {"80 chars after aliases", 80, Domain::Code, Scene::Document, ShortPressRoute::LocalRuleEngine},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(legacy_short_press_route(c.chars, route_of(c.domain, c.scene)), c.expected) << c.label;
  }
}

// The limit counts characters, not bytes, after surrounding spaces and one final mark are taken
// off. With "真的吗？" the question mark goes and three characters remain, which still passes.
TEST(UltraShortBypass, TakesOneToThreeCjkCharactersOnTheModelFirstRouteOnly) {
  struct Case {
    const char* label;
    std::string text;
    bool expected;
  };
  // Marks that are left over count towards the three. "好。。" loses one stop and keeps two
  // characters, so it passes; "好。。。。" keeps four and fails. "好，的" is exactly three with its comma.
  // At least one ideograph must be present, so a lone "。" fails, and a single Latin letter, digit,
  // ASCII mark or inner space rejects the whole text.
  const Case cases[] = {
      {"two ideographs and a full stop", "好的。", true},
      {"one ideograph", " 嗯 ", true},
      {"three with a question mark", "真的吗？", true},
      {"extension A ideograph", "\u3400", true},
      {"marks inside", "好，的", true},
      {"four ideographs", "好的好的", false},
      {"only the final mark", "。", false},
      {"two final marks", "好。。", true},
      {"four marks left", "好。。。。", false},
      {"latin letter", "好a", false},
      {"digit", "好1", false},
      {"inner space", "好 的", false},
      {"ascii punctuation", "好!", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(should_bypass_rewrite_ultra_short(true, ShortPressRoute::ModelFirstLlm, c.text, Domain::General,
                                                Scene::ChatReply),
              c.expected)
        << c.label;
  }
}

// The same "好的。" is accepted in the table above with the switch on, the model-first route, the
// General domain and a chat reply. The first four calls each change one of those arguments, so a
// failure names the condition that was lost.
TEST(UltraShortBypass, NeverAppliesWithTheSwitchOffOffTheModelFirstRouteOrForCode) {
  const std::string text = "好的。";
  EXPECT_FALSE(should_bypass_rewrite_ultra_short(false, ShortPressRoute::ModelFirstLlm, text, Domain::General,
                                                 Scene::ChatReply));
  EXPECT_FALSE(
      should_bypass_rewrite_ultra_short(true, ShortPressRoute::LlmShort, text, Domain::General, Scene::ChatReply));
  EXPECT_FALSE(
      should_bypass_rewrite_ultra_short(true, ShortPressRoute::ModelFirstLlm, text, Domain::Code, Scene::ChatReply));
  EXPECT_FALSE(
      should_bypass_rewrite_ultra_short(true, ShortPressRoute::ModelFirstLlm, text, Domain::General, Scene::Command));
  // This bypass returns an optional string, so EXPECT_FALSE checks that it holds no value, which
  // means the text is not answered locally.
  EXPECT_FALSE(should_bypass_english_confirmation(false, ShortPressRoute::ModelFirstLlm, "ok", Domain::General,
                                                  Scene::PlainInput));
  EXPECT_FALSE(should_bypass_english_confirmation(true, ShortPressRoute::ModelFirstLlm, "ok", Domain::Code,
                                                  Scene::PlainInput));
  EXPECT_FALSE(should_bypass_english_confirmation(true, ShortPressRoute::ModelFirstLlm, "ok", Domain::General,
                                                  Scene::Command));
  EXPECT_FALSE(should_bypass_english_confirmation(true, ShortPressRoute::LocalRuleEngine, "ok", Domain::General,
                                                  Scene::PlainInput));
}

// The optional carries the text to use, or nothing when the input is no confirmation. Spaces and
// one full stop are removed before the comparison, so " Yes. " gives "Yes" with its capital kept,
// while "ok.." still ends in a stop and matches nothing. The whole word has to match: "okay" and
// "o" are refused.
TEST(EnglishConfirmationBypass, AnswersOkNoAndYesInTheirOwnCaseWithoutTheFullStop) {
  const std::map<std::string, std::optional<std::string>> cases{
      {"OK", "OK"},   {"ok.", "ok"},   {" Yes. ", "Yes"}, {"yes.", "yes"}, {"No", "No"},     {"yeah", std::nullopt},
      {"okay", std::nullopt},          {"ok!", std::nullopt},              {".", std::nullopt}, {"o", std::nullopt},
      {"nope", std::nullopt},          {"ok..", std::nullopt},             {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(should_bypass_english_confirmation(true, ShortPressRoute::ModelFirstLlm, text, Domain::General,
                                                 Scene::ChatReply),
              expected)
        << "[" << text << "]";
  }
}

// The bypass check ignores a final question mark when it counts, but polishing keeps it, because
// it carries meaning. A text that would end up empty comes back as it was: "。" stays "。" and two
// spaces stay two spaces, untrimmed.
TEST(UltraShortBypass, PolishRemovesOnlyOneFinalIdeographicFullStop) {
  const std::map<std::string, std::string> cases{
      {" 好的。 ", "好的"}, {"好的？", "好的？"}, {"好的！", "好的！"}, {"。", "。"}, {"  ", "  "}, {"好。。", "好。"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(polish_ultra_short_bypass_text(text), expected) << "[" << text << "]";
  }
}

// The value is trimmed and compared as a whole without regard to case, so " TRUE " is on and
// "true1" is off. Words outside the three accepted ones, such as "on", count as off.
TEST(UltraShortBypassSwitch, IsOnForOneYesAndTrueInAnyCase) {
  const std::map<std::string, bool> values{{"1", true},     {"yes", true}, {" TRUE ", true}, {"Yes", true},
                                           {"0", false},    {"", false},   {"on", false},    {"true1", false},
                                           {"no", false}};
  for (const auto& [value, expected] : values) {
    // The lookup answers for one variable name only. If the reader asked for another name, the
    // cases that expect true would fail.
    const common::EnvLookup env = [value](std::string_view name) -> std::optional<std::string> {
      return name == "BYPASS_REWRITE_ULTRA_SHORT" ? std::optional(value) : std::nullopt;
    };
    EXPECT_EQ(read_ultra_short_bypass_flag_from_env(env), expected) << "[" << value << "]";
  }
  // A variable that is not set at all also means off.
  EXPECT_FALSE(read_ultra_short_bypass_flag_from_env([](std::string_view) { return std::optional<std::string>(); }));
}

// A single space before the caret is kept, since it tells a rewrite that a gap already exists
// there. The two spaces after it become no value.
TEST(TextPatternContext, KeepsBeforeAsReadAndDropsBlankAfterAndSelection) {
  platform::UiaContext read{.before = " ", .after = "  ", .selected = "选中", .mode = platform::InsertMode::Insert,
                            .probe = platform::UiaProbeSource::TextPattern};
  EXPECT_EQ(extract_text_pattern_context(read), (TextPatternContext{" ", std::nullopt, "选中"}));
  // Only the probe source changes here, and the same texts now give an empty context: what a
  // ValuePattern probe read is not used.
  read.probe = platform::UiaProbeSource::ValuePattern;
  EXPECT_EQ(extract_text_pattern_context(read), TextPatternContext{});
}

// The raw, aliased and cleaned texts all differ, so an assertion can tell which one was picked.
ShortRewriteInputs inputs(std::string cleaned) {
  return ShortRewriteInputs{.trace_id = "trace-1",
                            .raw_asr = "raw",
                            .aliased = "aliased",
                            .cleaned = std::move(cleaned),
                            .route = route_of(Domain::Code, Scene::Document),
                            .focus = core::FocusSnapshot{"Editor", "com.example.editor", ""},
                            .alias_candidates = {}};
}

TEST(ShortRewriteIntent, StartsFromTheCleanedTextOrTheAliasedOneWhenCleaningLeftNothing) {
  EXPECT_EQ(short_press_fallback_text(inputs("cleaned")), "cleaned");
  EXPECT_EQ(short_press_fallback_text(inputs("")), "aliased");
  // The request must start from the same text as the fallback. Otherwise a failed rewrite would
  // insert something other than what was sent.
  EXPECT_EQ(build_short_rewrite_intent(inputs(""), core::UserPreferences{}, false, std::nullopt).base_result, "aliased");
}

TEST(ShortRewriteIntent, TheLegacyRequestHasNoContextAndTheRolloutFlagOff) {
  core::UserPreferences preferences;
  preferences.voice_language = "zh";
  // Both requests below receive these signals, so their absence from the legacy one comes from the
  // flag and not from missing input.
  const auto signals = core::RewriteContextSignals{"前文", "后文", std::nullopt};
  const common::json::Json legacy =
      core::to_json(build_short_rewrite_intent(inputs("cleaned"), preferences, false, signals));
  EXPECT_FALSE(legacy.contains("context_signals"));
  EXPECT_FALSE(legacy.contains("dictionary_alias_candidates"));
  EXPECT_EQ(legacy["rollout_short_press_model_first"], false);
  EXPECT_EQ(legacy["input_language"], "zh");
  EXPECT_EQ(legacy["candidate_terms"], common::json::Json::array());
  EXPECT_EQ(legacy["app_name"], "Editor");
  EXPECT_EQ(legacy["window_title"], "");
  // ElementsAre fixes the number and the order of the keys, so adding, dropping or moving a field
  // in the legacy request fails here.
  std::vector<std::string> keys;
  for (const auto& item : legacy.items()) {
    keys.push_back(item.key());
  }
  EXPECT_THAT(keys, ::testing::ElementsAre("trace_id", "raw_asr", "base_result", "input_language", "domain", "scene",
                                           "style", "length_hint", "app_name", "window_title", "route_confidence",
                                           "rollout_short_press_model_first", "candidate_terms"));

  ShortRewriteInputs with_alias = inputs("cleaned");
  with_alias.alias_candidates = {{"瑞艾克特", "React"}};
  const common::json::Json model_first =
      core::to_json(build_short_rewrite_intent(with_alias, core::UserPreferences{}, true, signals));
  EXPECT_EQ(model_first["rollout_short_press_model_first"], true);
  // Default preferences name no language, and the key is then left out instead of being sent
  // empty.
  EXPECT_FALSE(model_first.contains("input_language"));
  // The signals hold no selection, so the object has just the two caret keys.
  EXPECT_EQ(model_first["context_signals"],
            (common::json::Json{{"cursor_before_text", "前文"}, {"cursor_after_text", "后文"}}));
  EXPECT_EQ(model_first["dictionary_alias_candidates"],
            common::json::Json::array({{{"alias", "瑞艾克特"}, {"term", "React"}}}));
}

}  // namespace
}  // namespace talvoro::app
