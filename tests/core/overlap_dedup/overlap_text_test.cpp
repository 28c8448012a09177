#include "core/overlap_dedup/overlap_text.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/utf8.hpp"
#include "core/overlap_dedup/caret_overlap_dedup.hpp"

namespace talvoro::core::overlap_dedup {
namespace {

struct Pair {
  std::string first;
  std::string second;
  std::string expected;
};

TEST(OverlapCompareForm, MapsFullWidthMarksAndFoldsWhiteSpaceRuns) {
  EXPECT_EQ(normalize_for_compare("  你好，世界！（注）：是；吗？、。【x】‘a’“b”  "), "你好,世界!(注):是;吗?,.[x]'a'\"b\"");
  EXPECT_EQ(normalize_for_compare("a \t\u3000 b\n\nC"), "a b C");
  EXPECT_EQ(find_overlap_len("abcde", "cdefg"), 3u);
  EXPECT_EQ(find_overlap_len("你好", "好的"), 0u);  // one character never counts
  EXPECT_EQ(find_overlap_len("abab", "abab"), 4u);
  EXPECT_EQ(head_chars(std::string(150, 'a') + "b"), std::string(100, 'a'));
  EXPECT_EQ(tail_chars("b" + std::string(150, 'a')), std::string(100, 'a'));
  EXPECT_EQ(first_non_ws("\u3000 和我"), (std::pair<char32_t, std::size_t>{U'和', 4}));
  EXPECT_EQ(last_non_ws("好。\u3000 "), std::optional<char32_t>(U'。'));
  EXPECT_EQ(last_non_ws(" \u3000"), std::nullopt);
  EXPECT_FALSE(is_only_whitespace_or_punctuation(""));
  EXPECT_TRUE(is_only_whitespace_or_punctuation(" ，。…“"));
  EXPECT_FALSE(is_only_whitespace_or_punctuation("，a"));
}

TEST(TrimOverlap, RemovesTheBeginningThatRepeatsTheTextBeforeTheCaret) {
  // Distinct characters, so that a repeat overlaps in one way only.
  std::string repeat_100;
  for (char32_t c = U'\u4E00'; c < U'\u4E00' + 100; ++c) {
    common::utf8::append(repeat_100, c);
  }
  const std::string repeat_101 = repeat_100 + "末";
  const Pair cases[] = {
      {"我们明天开会", "明天开会讨论预算", "讨论预算"},
      {"你好", "好的", "好的"},                    // a one-character overlap is ignored
      {"你好。", "你好，我是小王", "我是小王"},     // found without the full stop; the comma goes too
      {"我们明天，", "明天,开会", "开会"},          // full-width and ASCII commas compare equal
      {"我们明天开会", "明天开会", "明天开会"},     // a whole repeat is inserted as spoken
      {"我们明天开会。", "明天开会。", "明天开会。"},
      {"", "明天", "明天"},
      {"明天", "", ""},
      {"see you  at noon", "at   noon today", " today"},
      {"hello world", "  world peace", " peace"},  // leading space of the text does not shift the cut
      {"say " + repeat_100, repeat_100 + " end", " end"},
      {"say " + repeat_101, repeat_101 + " end", repeat_101 + " end"},  // longer than 100 characters
      {"abc", "ABCdef", "ABCdef"},                 // case counts
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_overlap(c.first, c.second), c.expected) << c.first << " | " << c.second;
  }
}

TEST(TrimTailOverlap, RemovesTheEndingThatRepeatsTheTextAfterTheCaret) {
  const Pair cases[] = {
      {"I said hello world", "hello world again", "I said "},
      {"讨论预算问题", "预算问题很多", "讨论"},
      {"讨论预算问题。", "预算问题，很多", "讨论"},  // found once the marks at the seam are set aside
      {"预算问题", "预算问题", "预算问题"},          // nothing would be left
      {"我们好", "好的", "我们好"},
      {"讨论预算问题  ", "预算问题", "讨论"},        // trailing space does not shift the cut
      {"文本", "", "文本"},
      {"", "后文", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_tail_overlap(c.first, c.second), c.expected) << c.first << " | " << c.second;
  }
}

TEST(PolishContextBoundaries, FitsConnectivesSentenceEndsAndClauseJoins) {
  struct Case {
    std::optional<std::string> before;
    std::string text;
    std::optional<std::string> after;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, "和和我们", std::nullopt, "和我们"},
      {std::string(" 我和"), "和我们", std::string(""), "我们"},
      {std::string(" 我和"), "和我们", std::nullopt, "，我们"},  // then joined as a new clause
      {std::nullopt, "  和和我们", std::nullopt, "和我们"},
      {std::nullopt, "和我们", std::nullopt, "和我们"},
      {std::nullopt, "好的。", std::string("明天见"), "好的"},
      {std::nullopt, "好的。！ ", std::string(" 明天见"), "好的"},
      {std::nullopt, "好的。", std::string("OK"), "好的。"},
      {std::nullopt, "好的。", std::string("1点"), "好的。"},
      {std::nullopt, "好的.", std::string("明天"), "好的."},   // ASCII full stop stays
      {std::nullopt, "好的;", std::string("明天"), "好的;"},
      {std::nullopt, "好的 ", std::string("。"), "好的 "},
      {std::nullopt, "。", std::string("明天"), ""},
      {std::nullopt, "好的。", std::string(""), "好的。"},
      {std::string("今天开会"), "讨论预算", std::nullopt, "，讨论预算"},
      {std::string("今天开会 "), "  讨论预算", std::nullopt, "，讨论预算"},
      {std::string("今天开会。"), "讨论预算", std::nullopt, "讨论预算"},
      {std::string("meeting"), "讨论预算", std::nullopt, "讨论预算"},
      {std::string("今天开会"), "讨论预算", std::string(""), "讨论预算"},  // an after-text, even empty
      {std::string("今天"), "   ", std::nullopt, "   "},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> before = c.before;
    std::optional<std::string_view> after = c.after;
    EXPECT_EQ(polish_context_boundaries(before, c.text, after), c.expected) << c.text;
  }
}

TEST(EndsLikeQuestion, ParticlesAtTheEndOrQuestionWordsAnywhere) {
  EXPECT_TRUE(ends_like_question_without_mark("你来吗 "));
  EXPECT_TRUE(ends_like_question_without_mark("那你呢"));
  EXPECT_TRUE(ends_like_question_without_mark("这是什么东西我不知道"));
  EXPECT_TRUE(ends_like_question_without_mark("需不需要我帮忙找一下"));
  EXPECT_FALSE(ends_like_question_without_mark("吗我知道了"));
  EXPECT_FALSE(ends_like_question_without_mark("明天开会"));
}

TEST(PolishTerminalPunctuation, DropsOrAddsTheFinalFullStop) {
  const std::string long_cjk = "我们明天上午十点在三楼会议室开会讨论下个季度的预算安排";  // 27 characters
  const std::string sentence_30 = std::string("这是一个比较长的句子它一共有三十个字符左右吧真的很长很") + "长啊。";
  struct Case {
    std::string text;
    bool following;
    std::string expected;
  };
  const Case cases[] = {
      {"好的。", false, "好的"},
      {"  好的。 ", true, "好的"},  // the flag plays no part here
      {"好的。谢谢。", false, "好的。谢谢。"},
      {"好吗？好的。", false, "好吗？好的。"},
      {sentence_30, false, sentence_30},
      {"。", false, "。"},
      {long_cjk, false, long_cjk + "。"},
      {" " + long_cjk + " ", false, long_cjk + "。"},
      {long_cjk, true, long_cjk},
      {long_cjk + "，", false, long_cjk + "。"},  // the pause mark becomes the full stop
      {long_cjk + "、", false, long_cjk + "。"},
      {long_cjk + "：", false, long_cjk + "。"},
      {long_cjk + "！", false, long_cjk + "！"},
      {"他说“" + long_cjk + "。”", false, "他说“" + long_cjk + "。”"},
      {"他说“" + long_cjk + "”", false, "他说“" + long_cjk + "”。"},
      {long_cjk + "是不是", false, long_cjk + "是不是"},
      {long_cjk + "吗", false, long_cjk + "吗"},
      {long_cjk + "\n第二行", false, long_cjk + "\n第二行"},
      {"this is an english sentence without a stop", false, "this is an english sentence without a stop"},
      {"短句没有标点", false, "短句没有标点"},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(polish_terminal_punctuation_for_injection(c.text, c.following), c.expected) << c.text;
  }
}

TEST(OverlapText, BrokenUtf8NeitherFaultsNorMatchesAcrossBytes) {
  EXPECT_EQ(trim_overlap("我们\xE6", "\xE6开会"), "\xE6开会");
  EXPECT_EQ(trim_tail_overlap("开会\xFF", "\xFF"), "开会\xFF");
  EXPECT_EQ(polish_context_boundaries(std::string_view("\xFF"), "\xE5\xBE", std::nullopt), "\xE5\xBE");
  EXPECT_EQ(polish_terminal_punctuation_for_injection("\xFF。", false), "\xFF");
}

TEST(CaretOverlapDedup, AppliesTheInjectStepsInOrder) {
  const CaretOverlapDedup dedup;
  std::string text = dedup.trim_overlap("我们明天开会", "明天开会讨论预算问题");
  text = dedup.trim_tail_overlap(text, "问题很多");
  text = dedup.polish_context_boundaries(std::string_view("我们明天开会"), text, std::string_view("问题很多"));
  text = dedup.polish_terminal_punctuation_for_injection(text, true);
  EXPECT_EQ(text, "讨论预算");
}

}  // namespace
}  // namespace talvoro::core::overlap_dedup
