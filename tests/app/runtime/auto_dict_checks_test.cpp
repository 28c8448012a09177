// The local judgements of auto-dictionary learning: the safeguard on an edited insert, the text picked
// after a Return, whether that Return sent the message, and the log words.

#include "app/runtime/auto_dict_checks.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace talvoro::app::auto_dict {
namespace {

// Feeds literal tables to the local decisions: whether an edited field can be compared with what
// was inserted, which text to take after a Return, whether that Return submitted it, and which
// word goes into the log. The checks are plain calls with no shared state, so the tests can run in
// any order. The long fields are built by repeating a piece; the count is of pieces, not bytes, so
// 5001 Chinese characters take 15003 bytes in UTF-8 and still count as 5001.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) {
    out += piece;
  }
  return out;
}

TEST(AutoDictSafeguardTest, ReasonsAndPasses) {
  struct Case {
    std::string name;
    std::string current;
    std::string inserted;
    // Context on either side of the insert may be unknown. The blank row shows that a context of
    // spaces is judged like a missing one: the field is then compared with the insert alone.
    std::optional<std::string> before;
    std::optional<std::string> after;
    // No value means the edit passes and may be learned from; otherwise this is the exact word
    // that the skip line logs.
    std::optional<std::string_view> reason;
  };
  // Ten characters of three bytes each in UTF-8. The rows below cut it by bytes, so substr(0, 18)
  // keeps six characters (60%) and substr(0, 15) keeps five (50%). A cut that is not a multiple of
  // three would split a character.
  const std::string ten = "一二三四五六七八九十";
  // Lengths are weighed against context plus insert. With both sides cut at 200 the expected
  // length is at least 200 + 2 + 200 = 402, so a field of 100 is too short, while 5000 passes
  // because the text beyond the cuts is unknown. With full context of 1 + 2 + 1 = 4 characters,
  // 400 is too long.
  const Case cases[] = {
      {"blank field", " \u3000\n", "你好", std::nullopt, std::nullopt, "current_empty"},
      {"5001 characters", repeat("字", 5001), "你好", std::nullopt, std::nullopt, "current_too_long"},
      {"5000 characters pass the length cap", repeat("字", 4998) + "你好", "你好", std::string("前"), std::nullopt,
       std::nullopt},
      {"unchanged", "今天开会", "今天开会", std::nullopt, std::nullopt, "no_change"},
      // Only the text before the caret is known: the field must hold about the insert and that text.
      {"before only, field far too short", "短", "插入", repeat("前", 250), std::nullopt,
       "len_diff_too_large_before_only"},
      {"before only, within slack", repeat("前", 50) + "插入", "插进", repeat("前", 50), std::nullopt, std::nullopt},
      {"after only, field far too short", "短", "插入", std::nullopt, repeat("后", 250),
       "len_diff_too_large_after_only"},
      {"both cut at 200, field shorter", repeat("x", 100), "插入", repeat("前", 200), repeat("后", 200),
       "len_diff_too_short_truncated"},
      {"both cut at 200, field longer passes", repeat("x", 5000), "插入", repeat("前", 200), repeat("后", 200),
       std::nullopt},
      {"full context, field much longer", repeat("x", 400), "插入", "前", "后", "len_diff_too_large_full_context"},
      {"full context, within slack", "前插进后", "插入", "前", "后", std::nullopt},
      // No usable context: the field must be made of the insert.
      {"blank context is no context", "完全不同的内容啊", "今天开会讨论", std::string("  "), std::nullopt,
       "current_not_related_to_inserted"},
      {"3 characters, one changed", "abd", "abc", std::nullopt, std::nullopt, std::nullopt},
      {"3 characters, two changed", "axy", "abc", std::nullopt, std::nullopt, "current_not_related_to_inserted"},
      {"6 characters, two changed", "abcdxy", "abcdef", std::nullopt, std::nullopt, std::nullopt},
      {"6 characters, three changed", "abcxyz", "abcdef", std::nullopt, std::nullopt,
       "current_not_related_to_inserted"},
      {"short insert in a long field", "abc" + repeat("z", 7), "abc", std::nullopt, std::nullopt,
       "current_not_related_to_inserted"},
      {"10 characters, 60% kept", ten.substr(0, 18) + "甲乙丙丁", ten, std::nullopt, std::nullopt, std::nullopt},
      {"10 characters, 50% kept", ten.substr(0, 15) + "甲乙丙丁戊", ten, std::nullopt, std::nullopt,
       "current_not_related_to_inserted"},
      {"empty insert", "有内容", "", std::nullopt, std::nullopt, "current_not_related_to_inserted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(auto_dict_safeguard_check(c.current, c.inserted, c.before, c.after), c.reason);
  }
}

// An empty or overlong field is just as useless for the next candidate, so the loop ends. The
// other two reasons depend on what this candidate inserted, and another one may still fit.
TEST(AutoDictSafeguardTest, OnlyTheFieldWideReasonsStopTheLoop) {
  EXPECT_TRUE(safeguard_stops_loop("current_empty"));
  EXPECT_TRUE(safeguard_stops_loop("current_too_long"));
  EXPECT_FALSE(safeguard_stops_loop("no_change"));
  EXPECT_FALSE(safeguard_stops_loop("current_not_related_to_inserted"));
}

// The second half of the pair names the source. Live text that is blank counts as missing, and so
// does a cache holding just an ideographic space.
TEST(AutoDictSendIntentTest, PicksTheLiveTextThenTheCachedOne) {
  using Picked = std::optional<std::pair<std::string, std::string_view>>;
  EXPECT_EQ(pick_send_intent_text("现在的", "缓存的"), (Picked{{"现在的", "live"}}));
  EXPECT_EQ(pick_send_intent_text(" \n", "缓存的"), (Picked{{"缓存的", "cache"}}));
  EXPECT_EQ(pick_send_intent_text(std::nullopt, "缓存的"), (Picked{{"缓存的", "cache"}}));
  EXPECT_EQ(pick_send_intent_text(std::nullopt, "\u3000"), Picked{});
  EXPECT_EQ(pick_send_intent_text(std::nullopt, std::nullopt), Picked{});
}

TEST(AutoDictSendIntentTest, AReturnThatLeavesTheTextInTheFieldDidNotSubmit) {
  struct Case {
    std::string name;
    std::string before;
    // No value means the field could not be read after the Return, which does not block learning;
    // an empty string means it was read and found empty.
    std::optional<std::string> after;
    bool allowed;
  };
  // The old text is looked for inside the new one, ignoring case and the kind of white space, so
  // an added line break or a few more words still count as not sent.
  const Case cases[] = {
      {"field emptied", "发给 ChatGPT", std::string(""), true},
      {"field unreadable", "发给 ChatGPT", std::nullopt, true},
      {"same text", "发给 ChatGPT", std::string("发给 ChatGPT"), false},
      {"only a line break added", "发给 ChatGPT", std::string("发给\nchatgpt\n"), false},
      {"text still inside", "发给 ChatGPT", std::string("发给 ChatGPT 好的"), false},
      {"other text", "发给 ChatGPT", std::string("新的草稿"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keyboard_send_intent_allows_auto_dict(c.before, c.after), c.allowed);
  }
}

// Each lower bound belongs to the higher bucket. The float 0.9F is slightly less than the double
// 0.9, so comparing it with a double bound would drop it to high.
TEST(AutoDictWordsTest, ConfidenceBucketsAndWriteErrorClasses) {
  EXPECT_EQ(confidence_bucket(0.49F), "low");
  EXPECT_EQ(confidence_bucket(0.5F), "medium");
  EXPECT_EQ(confidence_bucket(0.7499F), "medium");
  EXPECT_EQ(confidence_bucket(0.75F), "high");
  EXPECT_EQ(confidence_bucket(0.9F), "very_high");
  EXPECT_EQ(write_error_class("term length invalid: 40"), "term_length_invalid");
  EXPECT_EQ(write_error_class("UNIQUE failed: user_dictionary.term"), "db_constraint");
  EXPECT_EQ(write_error_class("NOT NULL constraint failed"), "db_constraint");
  EXPECT_EQ(write_error_class("database lock failed: poisoned"), "other");
}

}  // namespace
}  // namespace talvoro::app::auto_dict
