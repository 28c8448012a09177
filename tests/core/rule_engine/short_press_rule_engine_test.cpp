/*
 * Checks the clean-up of short dictated texts as pairs of input and expected output. White space
 * and edge separators are trimmed first, then repeated marks are collapsed, and known technical
 * terms get their usual case. The last test pins the log lines, which carry lengths and not the
 * text.
 */
#include "core/rule_engine/short_press_rule_engine.hpp"

#include <string>

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

namespace talvoro::core {
namespace {

struct Case {
  std::string input;
  std::string expected;
};


class ShortPressRules : public ::testing::Test {
 protected:
  // Uses EXPECT and prints the input, so one failing pair does not hide the others.
  void expect_all(std::initializer_list<Case> cases) const {
    for (const auto& c : cases) {
      EXPECT_EQ(engine.clean_short_press(c.input), c.expected) << c.input;
    }
  }

  ShortPressRuleEngine engine;
};

TEST_F(ShortPressRules, TrimsWhiteSpaceAndEdgeSeparators) {
  // The two ends differ: a leading full stop or semicolon is dropped, but a trailing one stays,
  // while commas go at both ends.
  expect_all({
      {"", ""},
      {" \t\n\u3000", ""},
      {"\uFF0C", ""},
      {"\u3001 ", ""},
      {"\u00A0你好\u2003", "你好"},
      {"\u3002\uFF1B, ;你好", "你好"},         // leading full stop and semicolons go
      {"你好\u3002", "你好\u3002"},             // a trailing full stop stays
      {"你好\uFF1B", "你好\uFF1B"},
      {"你好\u3001", "你好"},
      {"你好\uFF0C\u3000,", "你好"},
      {"你好;", "你好;"},
      {"好吗？", "好吗？"},
      {"对！", "对！"},
  });
}

TEST_F(ShortPressRules, CollapsesDoubledMarksAfterTheEdgeTrims) {
  // Each kind of mark collapses by itself, so two question marks and two exclamation marks leave
  // one of each. ASCII full stops go in threes: five become one ellipsis and two dots, and a pair
  // is left alone.
  expect_all({
      {"好\uFF0C\uFF0C\uFF0C的", "好\uFF0C的"},
      {"真的\uFF1F\uFF1F\uFF01\uFF01", "真的\uFF1F\uFF01"},
      {"好\u3002\u3002", "好\u3002"},
      {"好\uFF0C\uFF0C", "好"},  // removed whole by the end trim
      {"a,,b??c!!!", "a,b?c!"},
      {"等等....", "等等\u2026."},
      {"等等......", "等等\u2026\u2026"},
      {"等等..", "等等.."},
      {"等等.....", "等等\u2026.."},
  });
}

TEST_F(ShortPressRules, FixesTheCaseOfWholeTechnicalTerms) {
  // Chinese characters and full-width brackets count as word borders, but digits, underscores,
  // dots, hyphens, slashes and backslashes next to a term block the change, which keeps addresses,
  // paths and identifiers intact.
  expect_all({
      {"打开github看看", "打开GitHub看看"},
      {"Api aPI API", "API API API"},
      {"Https http", "HTTPS HTTP"},
      {"用usestate和useeffect", "用useState和useEffect"},
      {"react javascript typescript json", "React JavaScript TypeScript JSON"},
      {"react18 apis", "react18 apis"},           // not whole words of the table
      {"my_api data.json react-dom", "my_api data.json react-dom"},
      {"https://github.com", "https://github.com"},
      {"c:\\api\\x path/api", "c:\\api\\x path/api"},
      {"（api）", "（API）"},
      {"纯中文句子。", "纯中文句子。"},
  });
}

TEST_F(ShortPressRules, LogsCharacterCountsOnly) {
  testing::LogCapture logs;
  EXPECT_EQ(engine.clean_short_press("  \uFF0C打开github  "), "打开GitHub");
  // The input length is taken after the white space trim but before the separators go: comma 1, 打开
  // 2 and github 6 make 9. Dropping the comma leaves 8.
  EXPECT_EQ(logs.with_prefix("[rule_engine]"),
            (std::vector<std::string>{"[rule_engine] input_len=9", "[rule_engine] output_len=8"}));
  logs.clear();
  EXPECT_EQ(engine.clean_short_press("\u3002"), "");
  // A text that separators alone make up logs its input length but no output length; pure white
  // space, below, logs nothing.
  EXPECT_EQ(logs.with_prefix("[rule_engine]"), (std::vector<std::string>{"[rule_engine] input_len=1"}));
  logs.clear();
  EXPECT_EQ(engine.clean_short_press("   "), "");
  EXPECT_TRUE(logs.with_prefix("[rule_engine]").empty());
}

}  // namespace
}  // namespace talvoro::core
