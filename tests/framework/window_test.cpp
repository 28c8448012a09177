// Windows by label: the builder's options, the size limits, close requests the handler can refuse,
// drops, and a failure injected into the next operation.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/application.hpp"
#include "support/framework_host.hpp"

namespace talvoro::framework {
namespace {

// Drives windows through handles looked up by unique label and checks each result against a
// snapshot, a returned error or a recorded event. The first two tests call the window handles
// directly on an app with no event handler. The last one runs an app built with a handler and must
// let it settle before reading what the handler recorded.
TEST(WindowTest, OptionsBecomeTheWindowsStateAndTheMinimumSizeHolds) {
  AppHandle app;
  const auto main = app.create_window(WindowOptions{.label = "main", .size = {1180, 820},
                                                    .min_size = LogicalSize{1180, 820}, .visible = false});
  ASSERT_TRUE(main.has_value());
  auto s = main->snapshot();
  EXPECT_FALSE(s.visible);
  EXPECT_FALSE(s.focused);
  EXPECT_EQ(s.size, (LogicalSize{1180, 820}));
  // Centred on the 1440 × 900 headless screen.
  EXPECT_EQ(s.position, (LogicalPosition{130, 40}));

  // The minimum applies to each axis separately: width 800 is raised to 1180, while height 900
  // already exceeds 820 and stays.
  ASSERT_TRUE(main->set_size({800, 900}).has_value());
  EXPECT_EQ(main->snapshot().size, (LogicalSize{1180, 900}));
  ASSERT_TRUE(main->show().has_value());
  ASSERT_TRUE(main->set_focus().has_value());
  s = main->snapshot();
  EXPECT_TRUE(s.visible && s.focused);
  ASSERT_TRUE(main->hide().has_value());
  EXPECT_FALSE(main->snapshot().focused);

  EXPECT_EQ(app.create_window(WindowOptions{.label = "main"}).error(), "a window with label `main` already exists");
}

TEST(WindowTest, AnInjectedFailureHitsTheNextOperationOfThatNameOnce) {
  AppHandle app;
  const auto card = app.create_window(WindowOptions{.label = "agent-card", .visible = false});
  ASSERT_TRUE(card.has_value());
  app.fail_next_operation("show", "window system refused");
  // Hiding must not use up the failure armed for "show", or the next line would succeed.
  ASSERT_TRUE(card->hide().has_value()) << "another operation is not hit";
  EXPECT_EQ(card->show(), std::unexpected(std::string("window system refused")));
  EXPECT_TRUE(card->show().has_value());
  // With no name given, the failure hits whichever operation comes next, here set_position.
  app.fail_next_operation(std::nullopt, "any");
  EXPECT_EQ(card->set_position({1, 2}), std::unexpected(std::string("any")));
}

TEST(WindowTest, TheHandlerKeepsAWindowOpenByPreventingItsCloseOthersAreDestroyed) {
  // Declared before the running app because the handler captures it by reference and must not
  // outlive it.
  std::vector<std::string> seen;
  Builder builder;
  builder.on_window_event([&](const AppHandle& app, const Window& window, const WindowEvent& event) {
    EXPECT_TRUE(app.is_main_thread());
    if (const auto* close = std::get_if<CloseRequested>(&event)) {
      seen.push_back("close " + window.label());
      if (window.label() == "main") {
        close->prevent_close();
        (void)window.hide();
      }
    } else if (const auto* drop = std::get_if<DragDrop>(&event)) {
      seen.push_back("drop " + window.label() + " " + std::to_string(drop->paths.size()));
    } else if (std::holds_alternative<Destroyed>(event)) {
      seen.push_back("destroyed " + window.label());
    }
  });
  testing::RunningApp running(std::move(builder));
  const auto& app = running.app();
  const auto main = app.create_window(WindowOptions{.label = "main"});
  const auto other = app.create_window(WindowOptions{.label = "main2"});
  ASSERT_TRUE(main && other);
  ASSERT_TRUE(main->close().has_value());
  ASSERT_TRUE(other->close().has_value());
  running.settle();
  running.settle();
  EXPECT_TRUE(app.has_window("main"));
  EXPECT_FALSE(main->is_visible());
  EXPECT_FALSE(app.has_window("main2"));
  // The handle outlives its window, so using it yields an error naming the label.
  EXPECT_EQ(other->show(), std::unexpected(std::string("window `main2` no longer exists")));
  // Both close requests are handled before main2 is destroyed, and the refused close leaves no
  // "destroyed main".
  EXPECT_THAT(seen, ::testing::ElementsAre("close main", "close main2", "destroyed main2"));
}

}  // namespace
}  // namespace talvoro::framework
