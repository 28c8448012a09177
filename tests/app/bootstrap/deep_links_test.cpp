// Which links are authorisation callbacks, and what a refused second launch does with its arguments.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/bootstrap/deep_links.hpp"
#include "framework/application.hpp"
#include "framework/plugins/deep_link.hpp"
#include "support/framework_host.hpp"
#include "support/event_recorder.hpp"
#include "support/log_capture.hpp"

namespace talvoro::app::bootstrap {
namespace {

// The match is exact and case-sensitive: the bare address, optionally one slash, optionally a
// query, and no fragment. The last two cases sit on the length limit. The prefix has 23 bytes, so
// with "?" and 8168 letters the link is 8192 bytes and passes, and one letter more makes 8193 and
// fails.
TEST(DeepLinksTest, RecognisesOnlyAuthorisationCallbacks) {
  const std::string prefix = "talvoro://auth-callback";
  const std::vector<std::pair<std::string, bool>> cases{
      {prefix, true},
      {prefix + "/", true},
      {prefix + "?code=1&state=2", true},
      {prefix + "/?code=1", true},
      {prefix + "?code=1#frag", false},
      {prefix + "/more", false},
      {prefix + "x", false},
      {"TALVORO://AUTH-CALLBACK", false},
      {"talvoro://auth-callbac", false},
      {prefix + "?" + std::string(8192 - prefix.size() - 1, 'a'), true},
      {prefix + "?" + std::string(8192 - prefix.size(), 'a'), false},
  };
  for (const auto& [url, matches] : cases) {
    // Long links are cut to 60 characters in the failure message, with the full size alongside.
    EXPECT_EQ(is_auth_callback_deep_link(url), matches) << url.substr(0, 60) << " (" << url.size() << " bytes)";
  }
}

// The window starts hidden and minimised, so all three state checks depend on the restore.
TEST(DeepLinksTest, ASecondLaunchEmitsEachMatchingArgumentInOrderThenRestoresMain) {
  framework::AppHandle app;
  const auto main = app.create_window(framework::WindowOptions{.label = "main", .visible = false});
  ASSERT_TRUE(main.has_value());
  ASSERT_TRUE(main->minimize().has_value());
  // The recorder and the log capture have to be in place before the call, or its events and lines
  // would be missed.
  testing::EventRecorder events(app);
  testing::LogCapture log;
  on_second_instance(app, {"talvoro", "talvoro://auth-callback?a=1", "--flag", "talvoro://auth-callback/?b=2"}, "/");
  // The program name and the flag produce no event. The two links keep their order and their exact
  // text, and no target is named.
  EXPECT_EQ(events.events(), (std::vector<framework::EmittedEvent>{
                                 {"auth-deep-link", std::nullopt, "talvoro://auth-callback?a=1"},
                                 {"auth-deep-link", std::nullopt, "talvoro://auth-callback/?b=2"}}));
  const auto state = main->snapshot();
  EXPECT_TRUE(state.visible && state.focused && !state.minimized);
  EXPECT_EQ(log.with_prefix("[deep-link]").size(), 2u);
  // The link's query must not reach the log, which records just that a callback arrived.
  EXPECT_THAT(log.lines(), ::testing::Not(::testing::Contains(::testing::HasSubstr("a=1"))));
  EXPECT_THAT(log.lines(), ::testing::Contains("[single-instance] 第二实例尝试启动已拦截，唤起本实例主窗"));
}

TEST(DeepLinksTest, WithoutAMainWindowTheRestoreFailureIsLogged) {
  framework::AppHandle app;
  testing::LogCapture log;
  // An empty argument list still leads to the restore attempt; its failure becomes a log line and
  // the call returns normally.
  on_second_instance(app, {}, "/");
  EXPECT_THAT(log.lines(), ::testing::Contains("[single-instance] 恢复主窗口失败: main window not found"));
}

// Links the deep-link plugin reports become events as the URL parser writes them back (so a scheme in
// capitals matches there), in order; a text that is no URL is skipped, and the main window stays hidden.
TEST(DeepLinksTest, OpenedLinksBecomeEventsWithoutRestoringTheMainWindow) {
  // The test keeps its own reference to the plugin, because it reports links through it after the
  // builder has been moved away.
  auto links = std::make_shared<framework::DeepLinks>();
  framework::Builder builder;
  builder.plugin(links);
  testing::RunningApp running(std::move(builder));
  const auto& app = running.app();
  const auto main = app.create_window(framework::WindowOptions{.label = "main", .visible = false});
  ASSERT_TRUE(main.has_value());
  // The listener must be registered before links are opened, or there is nothing to turn them into
  // events.
  listen_for_deep_links(app);
  testing::EventRecorder events(app);
  testing::LogCapture log;
  ASSERT_TRUE(links
                  ->open_urls(app, {"TALVORO://auth-callback?code=1", "talvoro://auth-callback/extra",
                                    "talvoro://auth-callback?bad value", "talvoro://auth-callback/?code=2"})
                  .has_value());
  // Events are compared after settling, so that work queued by open_urls has had its turn.
  running.settle();
  EXPECT_EQ(events.events(), (std::vector<framework::EmittedEvent>{
                                 {"auth-deep-link", std::nullopt, "talvoro://auth-callback?code=1"},
                                 {"auth-deep-link", std::nullopt, "talvoro://auth-callback/?code=2"}}));
  EXPECT_FALSE(main->snapshot().visible);
  // Comparing the whole log shows that the two skipped links leave no line at all.
  EXPECT_EQ(log.lines(), std::vector<std::string>(2, "[deep-link] 收到 OAuth 回跳（payload 不记录）"));
}

}  // namespace
}  // namespace talvoro::app::bootstrap
