// The three floating windows of the start-up: their properties, their places on the screen model's
// layouts, the panel conversion with its refusals, and the monitor fallback without a main screen.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/bootstrap/floating_windows.hpp"
#include "platform/macos/panel/panel.hpp"
#include "framework/application.hpp"
#include "support/framework_host.hpp"
#include "support/log_capture.hpp"

namespace talvoro::app::bootstrap {
namespace {

using framework::LogicalPosition;
using platform::HostScreen;
using platform::HostScreenLayout;

// Creates the floating windows in a running test application over a simulated desktop, then reads
// back window snapshots and log lines. A test sets the screens, the monitors or a failure to
// inject, then calls create_on_main_thread(), and looks at the windows after that. The helpers and
// the test bodies share desktop, running and log, so whatever has to affect placement or
// conversion must be in place before the creation.
class FloatingWindowsTest : public ::testing::Test {
 protected:
  // Creates the three windows on the main thread, as the start-up does.
  void create_on_main_thread() {
    // The creation is queued for the main thread, so the settle after it must come before a test
    // reads the windows.
    ASSERT_TRUE(app().run_on_main_thread([this] { create_floating_windows(app(), desktop); }).has_value());
    running.settle();
  }
  const framework::AppHandle& app() { return running.app(); }
  framework::WindowSnapshot snapshot(const std::string& label) { return app().get_window(label)->snapshot(); }
  void expect_at(const std::string& label, LogicalPosition expected, const std::string& layout) {
    const LogicalPosition at = snapshot(label).position;
    EXPECT_DOUBLE_EQ(at.x, expected.x) << label << ", " << layout;
    EXPECT_DOUBLE_EQ(at.y, expected.y) << label << ", " << layout;
  }

  testing::LogCapture log;
  platform::HostDesktop desktop;
  testing::RunningApp running{framework::Builder{}};
};

TEST_F(FloatingWindowsTest, PlacesOnTheMainScreensWorkAreaPerLayout) {
  struct Case {
    std::string label;
    HostScreenLayout layout;
    LogicalPosition capsule, result_card, agent_card;
  };
  // Screen rectangles count y upward from the primary's bottom edge, window positions downward
  // from its top. The 875-high work area thus runs from y = 900 - 875 = 25 down to 900, and the
  // capsule's place is x = (1440 - 280) / 2 = 580, y = 900 - 44 - 16 = 840.
  const HostScreen primary{{0, 0, 1440, 900}, {0, 0, 1440, 875}};
  const HostScreen below{{0, -1080, 1920, 1080}, {0, -1080, 1920, 1080}};
  // The agent card's centre is expected at 55% of the work area's height: 25 + 0.55 * 875 - 300 =
  // 206.25, and 900 + 0.55 * 1080 - 300 = 1194. The result card keeps 24 from the right edge and
  // 120 from the bottom: 1440 - 400 - 24 = 1016, 900 - 320 - 120 = 460.
  const std::vector<Case> cases{
      {"1440 x 900 with a menu bar", {{primary}, 0}, {580, 840}, {1016, 460}, {340, 206.25}},
      // Work area x 0, y 900, 1920 x 1080: below the primary, still in its top-left system.
      {"main screen below the primary", {{primary, below}, 1}, {820, 1920}, {1496, 1540}, {580, 1194}},
  };
  for (const Case& c : cases) {
    // Windows of the previous case still hold the labels and the old places, so they go before the
    // next layout is set.
    for (const auto& label : app().window_labels()) {
      app().remove_window(label);
    }
    running.settle();
    desktop.screens().set_layout(c.layout);
    create_on_main_thread();
    expect_at("capsule", c.capsule, c.label);
    expect_at("result-card", c.result_card, c.label);
    expect_at("agent-card", c.agent_card, c.label);
  }
}

TEST_F(FloatingWindowsTest, WithoutAMainScreenTheWholeMonitorAtTheOriginIsUsed) {
  desktop.screens().set_layout({{HostScreen{{0, 0, 1440, 900}, {0, 0, 1440, 875}}}, std::nullopt});
  // 2880 x 1800 pixels at scale 2.0 are 1440 x 900 logical, with no menu bar taken off. Against
  // the first layout above, the agent card alone moves, to 0.55 * 900 - 300 = 195; the other two
  // are measured from the bottom edge, 900 in both.
  app().set_monitors({framework::Monitor{"built-in", 2880, 1800, 2.0, {}}});
  create_on_main_thread();
  expect_at("capsule", {580, 840}, "monitor");
  expect_at("result-card", {1016, 460}, "monitor");
  expect_at("agent-card", {340, 195}, "monitor");
}

TEST_F(FloatingWindowsTest, PropertiesPanelsAndLogLines) {
  create_on_main_thread();
  const auto capsule = snapshot("capsule");
  const auto card = snapshot("result-card");
  const auto agent = snapshot("agent-card");
  EXPECT_EQ(capsule.options.url, framework::WindowUrl::app("capsule.html"));
  EXPECT_EQ(capsule.title, "Capsule");
  EXPECT_EQ(capsule.size, (framework::LogicalSize{280, 44}));
  EXPECT_EQ(card.title, "Result Card");
  EXPECT_EQ(card.size, (framework::LogicalSize{400, 320}));
  EXPECT_EQ(agent.title, "TALVORO 助手");
  EXPECT_EQ(agent.size, (framework::LogicalSize{760, 600}));
  for (const auto* s : {&capsule, &card, &agent}) {
    EXPECT_FALSE(s->visible);
    EXPECT_FALSE(s->focused);
    EXPECT_FALSE(s->decorations);
    EXPECT_TRUE(s->options.transparent);
    EXPECT_FALSE(s->options.shadow);
  }
  EXPECT_TRUE(capsule.always_on_top);
  EXPECT_TRUE(card.always_on_top);
  EXPECT_FALSE(agent.always_on_top);
  EXPECT_TRUE(capsule.ignore_cursor_events);
  EXPECT_FALSE(card.ignore_cursor_events);
  EXPECT_FALSE(capsule.options.accept_first_mouse);
  EXPECT_TRUE(card.options.accept_first_mouse);
  EXPECT_EQ(capsule.native.window_class, "NSPanel");
  EXPECT_EQ(capsule.native.style_mask & 0x80, 0x80u);
  EXPECT_TRUE(card.native.becomes_key_only_if_needed);
  EXPECT_FALSE(card.native.hides_on_deactivate);
  EXPECT_EQ(agent.native.window_class, "FrameworkWindow");
  EXPECT_THAT(log.lines(), ::testing::ElementsAre("[macos_panel] 浮窗已面板化（非激活）: capsule",
                                                  "[bootstrap] 胶囊浮窗已创建（初始隐藏）",
                                                  "[macos_panel] 浮窗已面板化（非激活）: result-card",
                                                  "[bootstrap] 结果卡浮窗已创建（初始隐藏）",
                                                  "[bootstrap] Agent 卡浮窗已创建（初始隐藏）"));
}

TEST_F(FloatingWindowsTest, RefusedPanelsStayOrdinaryWindows) {
  // Makes the window class differ in instance size from NSPanel, the ground for refusal that the
  // log lines name.
  desktop.set_class_instance_size("FrameworkWindow", 640);
  create_on_main_thread();
  EXPECT_EQ(snapshot("capsule").native.window_class, "FrameworkWindow");
  EXPECT_EQ(log.with_prefix("[macos_panel]"),
            (std::vector<std::string>{"[macos_panel] NSPanel 与现有窗口类实例大小不等，跳过面板化: capsule",
                                      "[macos_panel] NSPanel 与现有窗口类实例大小不等，跳过面板化: result-card"}));

  log.clear();
  const auto window = app().create_window({.label = "other", .visible = false});
  ASSERT_TRUE(window.has_value());
  EXPECT_FALSE(platform::panel::make_nonactivating_panel(app(), *window, desktop));
  EXPECT_TRUE(log.contains("[macos_panel] 非主线程调用，跳过面板化: other"));
  app().fail_next_operation("native_window", "no native window");
  // Starts as true, so that a closure that never ran cannot pass for a refusal.
  bool converted = true;
  ASSERT_TRUE(app()
                  .run_on_main_thread(
                      [&] { converted = platform::panel::make_nonactivating_panel(app(), *window, desktop); })
                  .has_value());
  running.settle();
  EXPECT_FALSE(converted);
  EXPECT_TRUE(log.contains("[macos_panel] 取 NSWindow 失败，保持普通窗口: other"));
}

TEST_F(FloatingWindowsTest, AWindowThatCannotBeBuiltIsLoggedAndTheNextOnesFollow) {
  // The injected failure is spent on the next creation, the capsule's, so the two cards after it
  // are built.
  app().fail_next_operation("create_window", "no window server");
  create_on_main_thread();
  EXPECT_FALSE(app().has_window("capsule"));
  EXPECT_TRUE(log.contains("[bootstrap] ⚠ 胶囊浮窗创建失败: no window server"));
  EXPECT_TRUE(app().has_window("result-card"));
  EXPECT_TRUE(app().has_window("agent-card"));
}

}  // namespace
}  // namespace talvoro::app::bootstrap
