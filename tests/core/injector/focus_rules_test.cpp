#include "core/injector/focus_rules.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

namespace talvoro::core {
namespace {

FocusSnapshot focus(std::string id, std::string title = "") { return FocusSnapshot{"App", std::move(id), std::move(title)}; }

TEST(FocusRules, InjectionRuleComparesIdentitiesExactlyAndTitlesByCore) {
  struct Case {
    FocusSnapshot target;
    FocusSnapshot current;
    bool matches;
  };
  const Case cases[] = {
      {focus("com.example.notes"), focus("com.example.notes"), true},
      {focus("com.example.notes"), focus("com.example.Notes"), false},
      {focus("com.a", "Doc - Editor"), focus("com.a", ""), true},
      {focus("com.a", "Doc - Editor"), focus("com.a", "*doc - Editor"), true},
      {focus("com.a", "Doc A"), focus("com.a", "Doc B"), false},
      {focus("unknown"), focus("unknown"), false},
      {focus("unknown", "Same"), focus("com.a", "Same"), true},
      {focus("unknown", "Same"), focus("com.a", "same"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(focus_matches(c.target, c.current), c.matches)
        << c.target.app_executable << "/" << c.target.window_title << " vs " << c.current.app_executable << "/"
        << c.current.window_title;
  }
}

TEST(FocusRules, TargetRuleIgnoresIdentityCaseAndFailsClosedOnAMissingTitle) {
  testing::LogCapture capture;
  EXPECT_TRUE(focus_matches_target(focus("com.example.Notes"), focus("com.example.notes")));
  EXPECT_TRUE(focus_matches_target(focus("unknown"), focus("unknown")));
  EXPECT_FALSE(focus_matches_target(focus(""), focus("")));
  EXPECT_TRUE(focus_matches_target(focus("com.a", "Doc - Editor"), focus("com.a", "doc")));
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_FALSE(focus_matches_target(focus("com.a", ""), focus("com.a", "Doc")));
  EXPECT_TRUE(capture.contains("[focus] fail-closed: target 有标题但 current 标题为空，拒绝匹配"));
}

}  // namespace
}  // namespace talvoro::core
