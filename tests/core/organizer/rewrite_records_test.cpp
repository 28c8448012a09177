#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/json.hpp"
#include "common/utf8.hpp"
#include "core/organizer/rewrite_intent.hpp"
#include "core/organizer/rewrite_response.hpp"
#include "support/log_capture.hpp"

namespace talvoro::core {
namespace {

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) {
    out += piece;
  }
  return out;
}

RewriteIntent minimal_intent() {
  return RewriteIntent{.trace_id = "trace-1", .raw_asr = "原始文本", .base_result = "清理后文本"};
}

TEST(RewriteIntentJson, MinimalRequestHasOnlyTheAlwaysKeys) {
  EXPECT_EQ(common::json::dump(to_json(minimal_intent())),
            R"({"trace_id":"trace-1","raw_asr":"原始文本","base_result":"清理后文本","domain":"general",)"
            R"("scene":"plain_input","style":null,"length_hint":"normal","rollout_short_press_model_first":false,)"
            R"("candidate_terms":[]})");
}

TEST(RewriteIntentJson, FullRequestKeepsTheKeyOrder) {
  RewriteIntent intent = minimal_intent();
  intent.input_language = "zh";
  intent.task_type = "translation";
  intent.translation_target = TranslationTarget::ZhToEn;
  intent.translation_source_language = "zh";
  intent.translation_target_language = "en";
  intent.domain = Domain::Code;
  intent.scene = Scene::ChatReply;
  intent.style = StyleId::HighEq;
  intent.length_hint = LengthHint::Expand;
  intent.app_name = "Slack";
  intent.window_title = "";
  intent.route_confidence = 0.9F;
  intent.rollout_short_press_model_first = true;
  intent.candidate_terms = {"Kubernetes", "微信"};
  intent.dictionary_alias_candidates = {{"库伯", "Kubernetes"}};
  intent.context_signals = RewriteContextSignals{.cursor_before_text = "前", .selected_text = "选"};
  EXPECT_EQ(common::json::dump(to_json(intent)),
            R"({"trace_id":"trace-1","raw_asr":"原始文本","base_result":"清理后文本","input_language":"zh",)"
            R"("task_type":"translation","translation_target":"zh_to_en","translation_source_language":"zh",)"
            R"("translation_target_language":"en","domain":"code","scene":"chat_reply","style":"high_eq",)"
            R"("length_hint":"expand","app_name":"Slack","window_title":"","route_confidence":0.9,)"
            R"("rollout_short_press_model_first":true,"candidate_terms":["Kubernetes","微信"],)"
            R"("dictionary_alias_candidates":[{"alias":"库伯","term":"Kubernetes"}],)"
            R"("context_signals":{"cursor_before_text":"前","selected_text":"选"}})");
}

TEST(RewriteIntentJson, EmptyContextSignalsAreAnEmptyObject) {
  RewriteIntent intent = minimal_intent();
  intent.context_signals = RewriteContextSignals{};
  EXPECT_EQ(to_json(intent)["context_signals"], common::json::Json::object());
}

TEST(RewriteTimeout, ByTaskTypeLanguageAndLength) {
  struct Case {
    std::optional<std::string> task_type;
    std::optional<std::string> input_language;
    std::string raw_asr;
    std::string base_result;
    std::uint64_t expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "", repeated("字", 13), 3000},
      {std::nullopt, std::nullopt, "", repeated("字", 14), 4300},
      {std::nullopt, std::nullopt, "", repeated("字", 79), 4300},
      {std::nullopt, std::nullopt, "", repeated("字", 80), 5000},
      {std::nullopt, std::nullopt, "", repeated("字", 299), 5000},
      {std::nullopt, std::nullopt, "", repeated("字", 300), 9000},
      {std::nullopt, std::nullopt, "", repeated("字", 1199), 9000},
      {std::nullopt, std::nullopt, "", repeated("字", 1200), 13000},
      {std::nullopt, std::nullopt, "", "  " + repeated("字", 13) + "\u3000", 3000},
      // A blank base result falls back to the raw text.
      {std::nullopt, std::nullopt, repeated("字", 80), " \u3000 ", 5000},
      {"translation", std::nullopt, repeated("字", 1200), "", 8500},
      {"translation", std::nullopt, repeated("字", 1201), "", 20500},
      {"translation", std::nullopt, repeated("字", 4000), "", 20500},
      {"translation", std::nullopt, repeated("字", 4001), "", 40500},
      {"translation", "en", " " + repeated("字", 1201) + " ", "x", 20500},
      {std::nullopt, "EN", "", "短", 8500},
      {std::nullopt, "zh-CN", "", "短", 3000},
      {std::nullopt, "ZH", "", "短", 3000},
      {std::nullopt, "z", "", "短", 8500},
      {std::nullopt, "  ", "", "短", 3000},
      {"summary", std::nullopt, "", repeated("字", 300), 9000},
  };
  for (const Case& c : cases) {
    RewriteIntent intent;
    intent.task_type = c.task_type;
    intent.input_language = c.input_language;
    intent.raw_asr = c.raw_asr;
    intent.base_result = c.base_result;
    EXPECT_EQ(organizer::rewrite_timeout_ms(intent), c.expected)
        << c.task_type.value_or("-") << " " << c.input_language.value_or("-") << " "
        << common::utf8::char_count(c.raw_asr) << "/" << common::utf8::char_count(c.base_result);
  }
}

TEST(RewriteResponseReader, ReadsEveryFieldAndTreatsNullAsAbsent) {
  const auto full = organizer::read_rewrite_response(
      R"({"text":"改写","provider":"qwen","prompt_version":"v3","duration_ms":120,"fallback_kind":"k",)"
      R"("fallback_reason":"r","error_code":"ERR_LLM_001","prompt_profile":"p","output_kind":"card",)"
      R"("result_card":{"card_kind":"long_organize","body":"b","outline":["o"],"risks":[]},"extra":{"x":[1,1]}})");
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(full->text, "改写");
  EXPECT_EQ(full->provider, "qwen");
  EXPECT_EQ(full->prompt_version, "v3");
  EXPECT_EQ(full->duration_ms, 120U);
  EXPECT_EQ(full->fallback_kind, "k");
  EXPECT_EQ(full->fallback_reason, "r");
  EXPECT_EQ(full->error_code, "ERR_LLM_001");
  EXPECT_EQ(full->prompt_profile, "p");
  EXPECT_EQ(full->output_kind, "card");
  ASSERT_TRUE(full->result_card.has_value());
  EXPECT_EQ(full->result_card->risks, std::vector<std::string>{});
  EXPECT_EQ(full->result_card->next_steps, std::nullopt);

  const auto nulls = organizer::read_rewrite_response(R"({"text":null,"duration_ms":null,"result_card":null})");
  ASSERT_TRUE(nulls.has_value()) << nulls.error();
  EXPECT_EQ(*nulls, RewriteResponse{});
}

// The reply holds the user's words; no error may carry them.
TEST(RewriteResponseReader, RefusesBadRepliesWithoutQuotingThem) {
  struct Case {
    std::string body;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"(["秘密内容"])", "invalid type: expected struct RewriteResponse"},
      {R"("秘密内容")", "invalid type: expected struct RewriteResponse"},
      {R"({"text":"秘密内容","duration_ms":-5})", "invalid type for field `duration_ms`: expected a non-negative integer"},
      {R"({"text":"秘密内容","duration_ms":1.5})", "invalid type for field `duration_ms`: expected a non-negative integer"},
      {R"({"text":"秘密内容","text":"秘密内容"})", "duplicate field `text`"},
      {R"({"text":["秘密内容"]})", "invalid type for field `text`: expected a string"},
      {R"({"text":"x","result_card":{"card_kind":"long_organize","outline":[]}})", "result_card: missing field `body`"},
      {R"({"text":"x","result_card":{"card_kind":"long_organize","body":"b","outline":"秘密内容"}})",
       "invalid value for field `result_card`"},
      {R"({"text":"x","result_card":"秘密内容"})", "invalid type for field `result_card`: expected an object"},
      {R"({"text":"x","result_card":{"card_kind":"long_organize","body":"秘密内容","body":"秘密内容","outline":["o"]}})",
       "duplicate field"},
      {R"({"text":"x","extra":{"秘密内容":1,"秘密内容":2}})", "duplicate field"},
      {std::string("{\"text\":\"x\"}\0秘密内容", 25), "unexpected NUL byte at byte 13"},
      {R"({"text":"秘密内容)", "syntax error at byte 22"},
      {R"({"text":"秘密内容"} 秘密内容)", "syntax error at byte 25"},
  };
  for (const Case& c : cases) {
    const auto read = organizer::read_rewrite_response(c.body);
    ASSERT_FALSE(read.has_value()) << c.body;
    EXPECT_EQ(read.error(), c.error) << c.body;
    EXPECT_EQ(read.error().find("秘密"), std::string::npos) << read.error();
  }
}

TEST(ConvertRewrite, DefaultsAndCopies) {
  const auto converted = organizer::convert_rewrite_to_organize(
      RewriteResponse{.text = "  ", .fallback_kind = "timeout_fallback", .error_code = "ERR_LLM_003"});
  ASSERT_TRUE(converted.has_value());
  EXPECT_EQ(*converted, (LlmOrganizeResponse{.text = "  ",
                                             .prompt_version = "unknown",
                                             .provider = "unknown",
                                             .fallback_kind = "timeout_fallback",
                                             .error_code = "ERR_LLM_003"}));
}

TEST(ConvertRewrite, EmptyOrMissingTextIsAnError) {
  for (const std::optional<std::string>& text : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    const auto converted = organizer::convert_rewrite_to_organize(RewriteResponse{.text = text, .provider = "p"});
    EXPECT_EQ(converted, std::unexpected(std::string("ERR_LLM_002: /rewrite 返回空文本")));
  }
}

TEST(ConvertRewrite, CardCheck) {
  const ResultCardLongOrganize good{.card_kind = "long_organize", .body = "正文", .outline = {" ", "要点"}};
  struct Case {
    std::optional<std::string> output_kind;
    std::optional<ResultCardLongOrganize> card;
    std::optional<std::string> kind_after;
    bool card_kept;
    bool downgrade_logged;
  };
  ResultCardLongOrganize blank_outline = good;
  blank_outline.outline = {" ", "\u3000"};
  ResultCardLongOrganize no_outline = good;
  no_outline.outline = {};
  ResultCardLongOrganize blank_body = good;
  blank_body.body = " \n";
  ResultCardLongOrganize other_kind = good;
  other_kind.card_kind = "summary";
  const std::vector<Case> cases = {
      {"card", good, "card", true, false},
      {"card", blank_outline, "text", false, true},
      {"card", no_outline, "text", false, true},
      {"card", blank_body, "text", false, true},
      {"card", other_kind, "text", false, true},
      {"card", std::nullopt, "text", false, true},
      {"text", good, "text", false, false},
      {"markdown", good, "markdown", false, false},
      {std::nullopt, good, std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    testing::LogCapture logs;
    const auto converted =
        organizer::convert_rewrite_to_organize(RewriteResponse{.text = "t", .output_kind = c.output_kind, .result_card = c.card});
    ASSERT_TRUE(converted.has_value());
    EXPECT_EQ(converted->output_kind, c.kind_after) << c.output_kind.value_or("-");
    EXPECT_EQ(converted->result_card.has_value(), c.card_kept) << c.output_kind.value_or("-");
    if (c.card_kept) {
      EXPECT_EQ(converted->result_card, c.card);
    }
    const std::string line = fmt::format("[organizer] output_kind=card 但 result_card 缺/不合法（present={}），降级为 text 注入",
                                         c.card.has_value());
    EXPECT_EQ(logs.contains(line), c.downgrade_logged) << c.output_kind.value_or("-");
  }
}

}  // namespace
}  // namespace talvoro::core
