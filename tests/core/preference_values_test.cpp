/*
 * Checks the functions that turn stored preference words into enum values, and the one that turns
 * a retention choice into a time span. The readers come in two kinds: defaulting ones hand back
 * Standard, Normal or Enter for a word they don't know, while refusing ones return an empty
 * optional. Both compare the text exactly, so case and surrounding spaces count.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "core/domain_models/preference_values.hpp"
#include "core/domain_models/rewrite_style.hpp"

namespace talvoro::core {
namespace {

TEST(PreferenceWords, DefaultingReadersMatchExactWordsOnly) {
  // One word and its near misses: `humor` gives Humor, but a capital, a space on either side or an
  // empty text falls to Standard.
  const std::pair<std::string_view, StyleId> styles[] = {
      {"humor", StyleId::Humor},        {"Humor", StyleId::Standard},   {"HUMOR", StyleId::Standard},
      {" humor", StyleId::Standard},    {"humor ", StyleId::Standard},  {"", StyleId::Standard},
      {"high_eq", StyleId::HighEq},     {"sichuan_light", StyleId::SichuanLight},
  };
  for (const auto& [text, style] : styles) {
    EXPECT_EQ(style_from_str_or_default(text), style) << '"' << text << '"';
  }
  EXPECT_EQ(length_hint_from_str_or_default("expand"), LengthHint::Expand);
  EXPECT_EQ(length_hint_from_str_or_default("Short"), LengthHint::Normal);

  const std::pair<std::string_view, SendActionMode> modes[] = {
      {"ctrl_enter", SendActionMode::CtrlEnter},
      {"disabled", SendActionMode::Disabled},
      {"enter", SendActionMode::Enter},
      {"CtrlEnter", SendActionMode::Enter},
      {"ctrl+enter", SendActionMode::Enter},
      {"", SendActionMode::Enter},
  };
  for (const auto& [text, mode] : modes) {
    EXPECT_EQ(send_action_mode_from_str_or_default(text), mode) << '"' << text << '"';
  }
}

TEST(PreferenceWords, RefusingReadersGiveNoneOutsideTheirWords) {
  EXPECT_EQ(history_text_retention_from_str("24h"), HistoryTextRetention::Hours24);
  EXPECT_EQ(history_text_retention_from_str("manual"), HistoryTextRetention::Manual);
  // `1d` lasts as long as `24h` but is not its word, so it is refused; nothing is judged by
  // meaning.
  for (const char* text : {"24H", "1d", "", " 24h", "Manual"}) {
    EXPECT_FALSE(history_text_retention_from_str(text).has_value()) << '"' << text << '"';
  }
  EXPECT_EQ(send_long_press_action_from_str("open_code_review_panel"), SendLongPressAction::OpenCodeReviewPanel);
  EXPECT_FALSE(send_long_press_action_from_str("enter").has_value());
  EXPECT_EQ(mouse_middle_role_from_str("dictation"), MouseMiddleRole::Dictation);
  EXPECT_FALSE(mouse_middle_role_from_str("Gesture").has_value());
  EXPECT_EQ(voice_trigger_mode_from_str("hold"), VoiceTriggerMode::Hold);
  EXPECT_FALSE(voice_trigger_mode_from_str("press").has_value());
  EXPECT_EQ(translation_target_from_str("ja_to_zh"), TranslationTarget::JaToZh);
  EXPECT_FALSE(translation_target_from_str("zh_to_fr").has_value());
}

TEST(PreferenceWords, RetentionPeriods) {
  using std::chrono::seconds;
  EXPECT_EQ(retention_period(HistoryTextRetention::Hour1), seconds(3600));
  EXPECT_EQ(retention_period(HistoryTextRetention::Hours24), seconds(86400));
  EXPECT_EQ(retention_period(HistoryTextRetention::Days7), seconds(604800));
  // Manual has no period, which the empty optional keeps apart from a period of zero seconds.
  EXPECT_FALSE(retention_period(HistoryTextRetention::Manual).has_value());
}

}  // namespace
}  // namespace talvoro::core
