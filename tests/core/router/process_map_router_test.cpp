/*
 * Checks how a focus snapshot is turned into a route decision. The router first looks up the
 * lower-cased application name in the process map; an unknown name ends in the default route. For
 * a known application that is also a listed browser and has a window title, the title rules are
 * tried by descending priority, and the first keyword found in the title decides. If no rule
 * matches, the application's own route stands. Most tests build small configurations in place, and
 * the last one loads the configuration files from the source tree.
 */
#include "core/router/process_map_router.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/config_loader/runtime_config_paths.hpp"
#include "support/log_capture.hpp"

namespace talvoro::core {
namespace {

ProcessMapEntry app(std::vector<std::string> names, Domain domain, Scene scene, float confidence) {
  return ProcessMapEntry{std::move(names), domain, scene, confidence, ""};
}

BrowserTitleRule rule(std::string name, std::uint32_t priority, std::vector<std::string> keywords, Domain domain,
                      Scene scene, float confidence) {
  return BrowserTitleRule{std::move(name), priority, std::move(keywords), domain, scene, confidence};
}

// The bundle id is the same for every snapshot built here, so differing results come from the name
// and the title alone.
FocusSnapshot focus(std::string app_name, std::string title = "") {
  return FocusSnapshot{std::move(app_name), "bundle.id", std::move(title)};
}

RouteDecision decision(float confidence, Domain domain, Scene scene) {
  return RouteDecision{confidence, std::nullopt, domain, scene};
}

// The fallback route that the tests below expect whenever the application name is not in the
// process map.
const RouteDecision kDefault = decision(0.35F, Domain::General, Scene::PlainInput);

TEST(ProcessMapRouter, EmptyConfigurationRoutesEverythingToTheDefault) {
  const ProcessMapRouter router({}, {});
  EXPECT_EQ(router.route(focus("WeChat", "GitHub")), kDefault);
  EXPECT_EQ(router.route(FocusSnapshot::default_snapshot()), kDefault);
  EXPECT_EQ(kDefault.confidence, 0.35F);
}

TEST(ProcessMapRouter, MatchesWholeNamesWithFullUnicodeLowerCasing) {
  // Three entries with different routes, so a wrong match shows up as a wrong decision and not
  // just as a missing default.
  const ProcessMapRouter router(
      {app({"WeChat", "微信"}, Domain::General, Scene::ChatReply, 0.85F),
       app({"ÉDITEUR"}, Domain::Creative, Scene::Document, 0.7F), app({"Terminal"}, Domain::Code, Scene::Command, 0.9F)},
      {});
  struct Case {
    std::string app_name;
    RouteDecision expected;
  };
  const RouteDecision wechat = decision(0.85F, Domain::General, Scene::ChatReply);
  // Names must be equal after lower-casing. Nothing is trimmed or stripped, so a trailing space or
  // an .exe suffix is enough to miss.
  const Case cases[] = {
      {"WeChat", wechat},
      {"wechat", wechat},
      {"WECHAT", wechat},
      {"微信", wechat},
      {"éditeur", decision(0.7F, Domain::Creative, Scene::Document)},  // not only ASCII is lower-cased
      {"WeChat.exe", kDefault},
      {"WeChat ", kDefault},
      {"We", kDefault},  // no substring matching
      {"Terminal2", kDefault},
      {"", kDefault},
      {"unknown", kDefault},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(router.route(focus(c.app_name)), c.expected) << c.app_name;
  }
}

TEST(ProcessMapRouter, LaterEntryWinsAndTheNameIsCountedOnce) {
  // The capture has to be in place before the router is built, because the line checked below
  // reports its initialization.
  testing::LogCapture logs;
  // Both entries claim the lower-cased name notes, and the second replaces the first. The three
  // names given leave two distinct ones, notes and 备忘录, and the log line expects 2.
  const ProcessMapRouter router({app({"Notes", "备忘录"}, Domain::General, Scene::PlainInput, 0.5F),
                                 app({"notes"}, Domain::Creative, Scene::Document, 0.8F)},
                                {"1", {}, {rule("a", 1, {"x"}, Domain::Code, Scene::Document, 0.8F)}});
  EXPECT_EQ(router.route(focus("NOTES")), decision(0.8F, Domain::Creative, Scene::Document));
  EXPECT_TRUE(logs.contains("[router] 初始化完成: 2 条进程映射, 1 条浏览器规则"));
}

class BrowserRouting : public ::testing::Test {
 protected:
  // The rules are deliberately not sorted: low_first comes first with priority 10, yet code with
  // 90 must be tried before it. Browser names ignore case as well, so SAFARI covers Safari. Arc is
  // listed as a browser but has no process map entry, and Notes is in both lists.
  ProcessMapRouter router{
      {app({"Safari"}, Domain::General, Scene::PlainInput, 0.5F), app({"Notes"}, Domain::Creative, Scene::Document, 0.6F)},
      {"1",
       {"SAFARI", "Arc", "Notes"},
       {rule("low_first", 10, {"docs"}, Domain::Creative, Scene::Document, 0.6F),
        rule("code", 90, {"GitHub", "Stack Overflow"}, Domain::Code, Scene::Document, 0.8F),
        rule("chat", 80, {"微信", "ÉCRIRE"}, Domain::General, Scene::ChatReply, 0.75F),
        rule("chat_too", 80, {"github"}, Domain::CustomerService, Scene::ChatReply, 0.7F)}}};
};

TEST_F(BrowserRouting, FirstMatchingRuleByPriorityThenFileOrderDecides) {
  struct Case {
    std::string app_name;
    std::string title;
    RouteDecision expected;
  };
  const RouteDecision code = decision(0.8F, Domain::Code, Scene::Document);
  const RouteDecision chat = decision(0.75F, Domain::General, Scene::ChatReply);
  // "GitHub docs" contains keywords of both low_first and code, and 90 beats 10. Arc gets the
  // default although its title contains github, which shows that the process map lookup comes
  // before the title rules.
  const Case cases[] = {
      {"Safari", "anthropic/repo · github", code},           // upper-case keyword, lower-case title
      {"safari", "GitHub docs", code},                        // the higher priority beats the earlier rule
      {"Safari", "微信网页版 — github", code},
      {"Safari", "微信网页版", chat},
      {"Safari", "écrire un message", chat},                  // non-ASCII keyword lower-cased too
      {"Safari", "Team docs", decision(0.6F, Domain::Creative, Scene::Document)},
      {"Safari", "Weather", decision(0.5F, Domain::General, Scene::PlainInput)},  // no keyword: the app's route
      {"Safari", "", decision(0.5F, Domain::General, Scene::PlainInput)},         // no title (macOS)
      {"Arc", "github", kDefault},  // listed browser missing from the process map
      {"Notes", "github notes", code},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(router.route(focus(c.app_name, c.title)), c.expected) << c.app_name << " / " << c.title;
  }
}

// An empty string is contained in every string, so this rule would also match an empty title if
// the router did not skip the rules for one. The matching rule wins with confidence 0.4 over the
// application's 0.5: confidence plays no part in the choice.
TEST(ProcessMapRouter, EmptyKeywordMatchesAnyNonEmptyTitleOfAListedBrowser) {
  const ProcessMapRouter router({app({"Safari"}, Domain::General, Scene::PlainInput, 0.5F)},
                                {"1", {"Safari"}, {rule("any", 1, {""}, Domain::Code, Scene::Command, 0.4F)}});
  EXPECT_EQ(router.route(focus("Safari", "x")), decision(0.4F, Domain::Code, Scene::Command));
  EXPECT_EQ(router.route(focus("Safari", "")), decision(0.5F, Domain::General, Scene::PlainInput));
}

TEST(ProcessMapRouter, RoutesWithTheShippedConfigurationFiles) {
  // The macro must expand to a string literal, since it is joined with "/configs" at compile time.
  // Editing the routes in those files can make the expectations below fail.
  const adapters::RuntimeConfigPaths paths(TALVORO_SOURCE_DIR "/configs");
  auto processes = paths.load_process_map();
  auto rules = paths.load_browser_title_rules();
  // Both loads are asserted before they are dereferenced, and the loader's error is printed if one
  // fails.
  ASSERT_TRUE(processes.has_value()) << processes.error();
  ASSERT_TRUE(rules.has_value()) << rules.error();
  const ProcessMapRouter router(std::move(*processes), std::move(*rules));
  EXPECT_EQ(router.route(focus("wechat")), decision(0.85F, Domain::General, Scene::ChatReply));
  EXPECT_EQ(router.route(focus("终端")), decision(0.9F, Domain::Code, Scene::Command));
  EXPECT_EQ(router.route(focus("Google Chrome", "Pull requests · GitHub")),
            decision(0.8F, Domain::Code, Scene::Document));
  EXPECT_EQ(router.route(focus("Google Chrome", "")), decision(0.5F, Domain::General, Scene::PlainInput));
  EXPECT_EQ(router.route(FocusSnapshot::default_snapshot()), kDefault);
}

}  // namespace
}  // namespace talvoro::core
