// The tray menu and icon, and the Dock reopen, as the user meets them on the headless desktop: what the
// menu holds, what each choice and click does to the main window and the pages, and how a broken icon or
// a failing desktop leaves the application running.

#include <cstdio>
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/bootstrap/tray.hpp"
#include "app/bootstrap/tray_icon.hpp"
#include "framework/application.hpp"
#include "framework/png_image.hpp"
#include "support/event_recorder.hpp"
#include "support/framework_host.hpp"
#include "support/log_capture.hpp"

namespace talvoro::app::bootstrap {
namespace {

using framework::EmittedEvent;
using framework::MouseButton;
using framework::MouseButtonState;
using framework::TrayIconEvent;
using framework::TrayMenuItem;

// Runs the tray and Dock code inside a headless application and plays the user by reporting menu
// choices, icon clicks and reopen events to it. TrayTest holds the log capture and the running
// application; a test installs the tray or the Dock handler, reports an action, lets the
// application settle and then reads windows, events and log lines. Failures are brought about with
// broken icon bytes, a missing main window or an operation told to fail next. The context made
// here carries a 2 by 2 icon, so its size tells the fallback from the embedded icon of 36 by 36.
std::shared_ptr<const framework::Context> context_with_icon() {
  auto context = std::make_shared<framework::Context>();
  auto icon = std::make_shared<framework::RgbaImage>();
  icon->width = 2;
  icon->height = 2;
  // Four pixels of four bytes each make 16; with every byte at 0xff they are white and opaque.
  icon->pixels.assign(16, 0xff);
  context->default_window_icon = std::move(icon);
  return context;
}

// The log capture is declared before the application, so it exists before the application is built
// and until after it is destroyed. The order of these two members therefore matters. A derived
// fixture can pass a context of its own.
class TrayTest : public ::testing::Test {
 protected:
  explicit TrayTest(std::shared_ptr<const framework::Context> context = context_with_icon())
      : running_(framework::Builder{}, std::move(context)) {}

  const framework::AppHandle& app() const { return running_.app(); }
  // Makes the window hidden and minimized, so that restored() cannot be true until something has
  // brought it back. The checks are non-fatal because a fatal one cannot be used in a function
  // that returns a value.
  framework::Window make_main() const {
    auto main = app().create_window(framework::WindowOptions{.label = "main", .visible = false});
    EXPECT_TRUE(main.has_value());
    EXPECT_TRUE(main->minimize().has_value());
    return *main;
  }
  // All three conditions have to hold: a window that is visible but minimized, or lacks the focus,
  // does not count. It reads a new snapshot at each call, so the same window can be asked before
  // and after an action.
  static bool restored(const framework::Window& main) {
    const auto state = main.snapshot();
    return state.visible && state.focused && !state.minimized;
  }
  // Settling before the return lets a test check the effects on the next line. A failed report
  // leaves only this helper, not the test.
  void choose(const std::string& item) {
    ASSERT_TRUE(app().report_tray_menu(kTrayId, item).has_value());
    running_.settle();
  }
  void click(TrayIconEvent event) {
    ASSERT_TRUE(app().report_tray_icon(kTrayId, event).has_value());
    running_.settle();
  }

  testing::LogCapture log_;
  testing::RunningApp running_;
};

TEST_F(TrayTest, TheTrayHoldsFiveItemsBeforeAndAfterTheSeparatorAndOpensItsMenuOnTheRightOnly) {
  setup_tray(app());
  const auto trays = app().trays();
  ASSERT_EQ(trays.size(), 1u);
  EXPECT_EQ(trays[0].id, "main-tray");
  EXPECT_EQ(trays[0].tooltip, "TALVORO");
  // The left button is kept for bringing back the main window, which a menu opening on the same
  // click would get in the way of.
  EXPECT_FALSE(trays[0].show_menu_on_left_click);
  EXPECT_TRUE(trays[0].has_icon);
  EXPECT_EQ(trays[0].icon_width, 36u);
  EXPECT_EQ(trays[0].icon_height, 36u);
  const std::vector<TrayMenuItem> menu{{"show", "打开 TALVORO", true}, {"settings", "设置", true},
                                       {"help", "帮助与反馈", true},    {"changelog", "版本说明", true},
                                       {"", "", true},                  {"quit", "退出 TALVORO", true}};
  // Fatal, since the loop below uses one index for both lists.
  ASSERT_EQ(trays[0].menu.size(), menu.size());
  for (std::size_t i = 0; i < menu.size(); ++i) {
    EXPECT_EQ(trays[0].menu[i].id, menu[i].id) << i;
    EXPECT_EQ(trays[0].menu[i].text, menu[i].text) << i;
    EXPECT_TRUE(trays[0].menu[i].enabled) << i;
  }
  // The separator is the entry at index 4, between the four page items and quit; its id and text
  // are empty.
  EXPECT_TRUE(trays[0].menu[4].separator());
  EXPECT_TRUE(log_.contains("[tray] 系统托盘已初始化（macOS 原生菜单保持不变）"));
}

TEST_F(TrayTest, TheEmbeddedIconIsAMicrophoneOnATransparentGround) {
  const auto icon = framework::decode_png_rgba(embedded_tray_icon_png());
  ASSERT_TRUE(icon.has_value()) << icon.error();
  ASSERT_EQ(icon->pixels.size(), 36u * 36u * 4u);
  // Rows of 36 pixels with four bytes each, alpha last: for (17, 10) the index is (10 * 36 + 17) *
  // 4 + 3 = 1511. The size check above, 5184 bytes, keeps these indexes in range.
  const auto alpha = [&](std::size_t x, std::size_t y) { return icon->pixels[(y * 36 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(17, 10), 255) << "the capsule";
  EXPECT_EQ(alpha(17, 30), 255) << "the base";
}

TEST_F(TrayTest, ABrokenIconFallsBackToTheDefaultWindowIcon) {
  const std::vector<std::uint8_t> icon(embedded_tray_icon_png().begin(), embedded_tray_icon_png().end());
  std::vector<std::uint8_t> flipped = icon;
  // A single changed bit is enough, as the CRC of a PNG chunk detects any such change.
  flipped[50] ^= 0x01;  // inside the image data: its checksum no longer holds
  const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> cases = {
      {"checksum broken", flipped},
      {"cut short", std::vector<std::uint8_t>(icon.begin(), icon.begin() + static_cast<std::ptrdiff_t>(icon.size() / 2))},
  };
  for (const auto& [name, broken] : cases) {
    SCOPED_TRACE(name);
    // Both cases expect the same line, so one left over from the first would let the second pass.
    log_.clear();
    // Each case gets an application of its own, so the count of one tray below is not affected by
    // the case before. The fixture's capture still receives its log.
    testing::RunningApp running(framework::Builder{}, context_with_icon());
    setup_tray(running.app(), broken);
    const auto trays = running.app().trays();
    ASSERT_EQ(trays.size(), 1u);
    EXPECT_TRUE(trays[0].has_icon);
    EXPECT_EQ(trays[0].icon_width, 2u) << "the context's default window icon";
    // Compares the beginning only; what the decoder adds after these words may differ between the
    // two kinds of damage.
    EXPECT_THAT(log_.lines(), ::testing::Contains(::testing::StartsWith(
                                  "[tray] ⚠ tray-template.png 解码失败，回落 default_window_icon: PNG image does not decode")));
  }
}

// Passes an empty context, so after a failed decoding there is no window icon to fall back to
// either.
class TrayWithoutDefaultIconTest : public TrayTest {
 protected:
  TrayWithoutDefaultIconTest() : TrayTest(std::make_shared<framework::Context>()) {}
};

TEST_F(TrayWithoutDefaultIconTest, WithoutAnyIconTheTrayIsStillCreated) {
  // These bytes lack the PNG signature, which gives the reason "not a PNG image" instead of the
  // one for a PNG that does not decode.
  const std::vector<std::uint8_t> not_png{'G', 'I', 'F', '8'};
  setup_tray(app(), not_png);
  const auto trays = app().trays();
  ASSERT_EQ(trays.size(), 1u);
  EXPECT_FALSE(trays[0].has_icon);
  EXPECT_TRUE(log_.contains("[tray] ⚠ tray-template.png 解码失败，回落 default_window_icon: not a PNG image"));
}

TEST_F(TrayTest, AFailingItemMenuOrTrayLeavesNoTrayAndSaysWhy) {
  // Pairs the operation that is made to fail with the line it has to produce, in the order the
  // tray is built: items, menu, tray. The first case names `show` because that is the first item
  // created.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"menu_item", "[tray] 创建菜单项 `show` 失败: no menu"},
      {"menu", "[tray] 构建菜单失败: no menu"},
      {"create_tray", "[tray] ⚗ 托盘初始化失败: no menu"},
  };
  for (const auto& [operation, line] : cases) {
    SCOPED_TRACE(operation);
    log_.clear();
    app().fail_next_operation(operation, "no menu");
    setup_tray(app());
    // The cases share one application, so this also shows that no earlier case left a tray behind.
    EXPECT_TRUE(app().trays().empty());
    EXPECT_TRUE(log_.contains(line));
    EXPECT_FALSE(log_.contains("[tray] 系统托盘已初始化（macOS 原生菜单保持不变）"));
  }
}

TEST_F(TrayTest, SettingsRestoresTheHiddenMainWindowBeforeThePagesHearTheSection) {
  const auto main = make_main();
  setup_tray(app());
  std::vector<bool> main_restored_at_event;
  std::mutex mutex;
  // Looks at the window at the moment the event arrives. Checking after choose() would not tell
  // whether the restore came before or after the event.
  const auto id = app().listen([&](const EmittedEvent& event) {
    if (event.name == kSettingsSectionEvent) {
      // The listener may be called on another thread than the test's, so the vector is guarded.
      std::lock_guard lock(mutex);
      main_restored_at_event.push_back(restored(main));
    }
  });
  testing::EventRecorder events(app());
  choose("settings");
  // The listener refers to local variables, so it is removed before the test ends; after that the
  // vector is read without the lock.
  app().unlisten(id);
  EXPECT_TRUE(restored(main));
  EXPECT_EQ(events.named("tray_open_settings_section"),
            (std::vector<EmittedEvent>{{"tray_open_settings_section", std::nullopt, "settings"}}));
  // One entry, and it is true: the event came once, with the window already restored.
  EXPECT_EQ(main_restored_at_event, std::vector<bool>{true});
}

TEST_F(TrayTest, HelpAndChangelogStillReachThePagesWhenTheMainWindowIsMissing) {
  setup_tray(app());
  testing::EventRecorder events(app());
  choose("help");
  choose("changelog");
  EXPECT_EQ(events.named("tray_open_settings_section"),
            (std::vector<EmittedEvent>{{"tray_open_settings_section", std::nullopt, "help"},
                                       {"tray_open_settings_section", std::nullopt, "changelog"}}));
  // One failure for each of the two choices. The events checked above went out all the same, so a
  // failed restore does not hold them back.
  EXPECT_EQ(log_.with_prefix("[tray] 打开设置分组前恢复主窗口失败: main window not found").size(), 2u);
}

TEST_F(TrayTest, ShowRestoresTheMainWindowAndAFailedRestoreIsLoggedWithTheItemsId) {
  const auto main = make_main();
  setup_tray(app());
  choose("show");
  EXPECT_TRUE(restored(main));
  app().remove_window("main");
  choose("show");
  // An id the menu does not contain. choose() requires that the report is accepted, so an unknown
  // item must not be turned into an error for the reporter.
  choose("no-such-item");
  EXPECT_TRUE(log_.contains("[tray] 菜单动作 `MenuId(\"show\")` 失败: main window not found"));
}

TEST_F(TrayTest, OnlyALeftButtonReleasedOnTheIconRestoresTheMainWindow) {
  const auto main = make_main();
  setup_tray(app());
  using Kind = TrayIconEvent::Kind;
  // Each event differs from the accepted one in a single field: the button is down, it is the
  // right one, or the kind is a double click or an entering pointer. Ignoring only some of these
  // would let a restore through.
  for (const TrayIconEvent ignored : {TrayIconEvent{Kind::Click, MouseButton::Left, MouseButtonState::Down},
                                      TrayIconEvent{Kind::Click, MouseButton::Right, MouseButtonState::Up},
                                      TrayIconEvent{Kind::DoubleClick, MouseButton::Left, MouseButtonState::Up},
                                      TrayIconEvent{Kind::Enter, MouseButton::Left, MouseButtonState::Up}}) {
    click(ignored);
    // The window starts hidden, so any of these events that restored it would show at once.
    EXPECT_FALSE(main.snapshot().visible);
  }
  click(TrayIconEvent{Kind::Click, MouseButton::Left, MouseButtonState::Up});
  EXPECT_TRUE(restored(main));
  app().remove_window("main");
  click(TrayIconEvent{Kind::Click, MouseButton::Left, MouseButtonState::Up});
  EXPECT_TRUE(log_.contains("[tray] 左键恢复主窗口失败: main window not found"));
}

TEST_F(TrayTest, ADockClickBringsTheHiddenMainWindowBackAndFocusesAVisibleOne) {
  const auto main = make_main();
  setup_dock_reopen(app());
  ASSERT_TRUE(app().report_run_event({.reopen_has_visible_windows = false}).has_value());
  running_.settle();
  EXPECT_TRUE(restored(main));
  // Another visible window takes the focus from the main one, so the second reopen has something
  // to do: restored() also asks for the focus.
  ASSERT_TRUE(app().create_window(framework::WindowOptions{.label = "other", .visible = true}).has_value());
  ASSERT_TRUE(app().get_window("other")->set_focus().has_value());
  ASSERT_TRUE(app().report_run_event({.reopen_has_visible_windows = true}).has_value());
  running_.settle();
  EXPECT_TRUE(restored(main));
  // With the window gone the handler can only fail, and the failure has to end in the log while
  // the application keeps running.
  app().remove_window("main");
  ASSERT_TRUE(app().report_run_event({}).has_value());
  running_.settle();
  EXPECT_TRUE(log_.contains("[dock] Reopen 恢复主窗口失败: main window not found"));
}

TEST_F(TrayTest, ADockReopenThatCannotRegisterIsLogged) {
  // Makes the registration fail, so the log line has to carry the given reason, "refused".
  app().fail_next_operation("add_plugin", "refused");
  setup_dock_reopen(app());
  EXPECT_TRUE(log_.contains("[dock] Reopen 插件注册失败（点 Dock 找回主窗不可用）: refused"));
}

// The quit arms the real watchdog, which ends its process three seconds later: it runs in a child of
// its own, so that the rest of this executable's tests still run after it.
TEST_F(TrayTest, QuitFromTheMenuEndsTheLoopWithZero) {
  // In this style the child starts the test executable afresh and runs this test from its
  // beginning, rather than going on from a bare fork. That matters here because the process may
  // have several threads, of which a fork copies only the calling one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Both the exit code and the sentence on standard error have to match, so an exit with 0 from
  // elsewhere does not pass. The child leaves through _Exit, which runs no destructors, right
  // after it has noted the outcome.
  EXPECT_EXIT(
      {
        setup_tray(app());
        choose("quit");
        const auto outcome = running_.outcome();
        const bool ended = outcome.has_value() && outcome->exit_code == 0 && !outcome->restart &&
                           log_.contains("[tray] 收到 quit 菜单事件，启动有界退出流程");
        std::fputs(ended ? "the quit ended the loop with 0\n" : "the quit did not end the loop with 0\n", stderr);
        std::_Exit(ended ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "the quit ended the loop with 0");
}

}  // namespace
}  // namespace talvoro::app::bootstrap
