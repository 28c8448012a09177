// The floating work area: the screen chosen by the focused window, then by the pointer, then the main
// screen, then the calling window's whole monitor; and the card activation commands.

#include <gtest/gtest.h>

#include "app/commands/floating_work_area.hpp"
#include "support/command_host.hpp"
#include "support/eventually.hpp"

namespace talvoro::testing {
namespace {

using app::commands::select_floating_work_area;
using common::json::Json;
using platform::HostAxPoint;
using platform::WindowFrame;
using platform::screen::ScreenRecord;
using platform::screen::WorkArea;

// A window that touches a screen decides before the pointer does. In the first two cases the
// pointer lies on the other screen, so a wrong order would give the wrong area. The result is the
// screen's visible frame, not its full one.
TEST(FloatingWorkAreaTest, WindowThenPointerChoosesTheScreen) {
  // A 1440 x 900 primary and a 1920 x 1080 screen to its right, bottoms aligned: its top is at -180.
  const ScreenRecord left{{0, 0, 1440, 900}, {0, 25, 1440, 875}};
  // Its bottom is at -180 + 1080 = 900, level with the primary's. The visible frame is 25 shorter,
  // so returning the full frame would be noticed.
  const ScreenRecord right{{1440, -180, 1920, 1080}, {1440, -180, 1920, 1055}};
  const std::vector<ScreenRecord> screens{left, right};
  struct Case {
    std::string label;
    std::optional<WindowFrame> window;
    std::optional<HostAxPoint> pointer;
    std::optional<WorkArea> expected;
  };
  // The window from 1040 to 2040 has 400 of its width on the left screen and 600 on the right.
  // From 940 to 1940 it has 500 on each, and the screen listed first wins. For the pointer, left
  // and top edges belong to a screen and right and bottom edges do not: x = 1440 is on the right
  // screen, while y = 900 is on neither.
  const std::vector<Case> cases{
      {"window 60 % on the right screen", WindowFrame{1040, 100, 1000, 400}, HostAxPoint{10, 10}, right.visible_frame},
      {"window half and half: the first screen", WindowFrame{940, 100, 1000, 400}, HostAxPoint{2000, 10},
       left.visible_frame},
      {"window off every screen: the pointer decides", WindowFrame{-5000, -5000, 100, 100}, HostAxPoint{1500, 100},
       right.visible_frame},
      {"pointer on the right edge belongs to the right screen", std::nullopt, HostAxPoint{1440, 100},
       right.visible_frame},
      {"pointer above the primary, on the converted top of the right", std::nullopt, HostAxPoint{1500, -180},
       right.visible_frame},
      {"pointer off every screen", std::nullopt, HostAxPoint{1440, 900}, std::nullopt},
      {"nothing observed", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(select_floating_work_area(screens, c.window, c.pointer), c.expected) << c.label;
  }
}

// Brings an application with a window at `frame` to the front.
void focus_window(platform::HostDesktop& desktop, platform::HostPid pid, WindowFrame frame) {
  platform::HostApplication application;
  application.pid = pid;
  // The pid is part of the identifier, so applications launched with different pids also differ
  // here.
  application.bundle_id = "com.example.editor" + std::to_string(pid);
  application.name = "Editor";
  application.window =
      platform::HostWindow{"Document", HostAxPoint{frame.x, frame.y}, platform::HostAxSize{frame.width, frame.height}};
  // The application is handed over by move and must not be read afterwards. It is launched first
  // so that the pid exists when it is brought to the front.
  desktop.launch(std::move(application));
  desktop.set_frontmost(pid);
}

class WorkAreaCommandsTest : public ::testing::Test {
 protected:
  // The calling label matters: when no screen is known, the area comes from this window's monitor.
  framework::PageReplyValue work_area() { return host.call("capsule", "get_floating_work_area"); }
  // The expected value is built with the same JSON function the command's result is compared
  // against, so only the literal text in the next test pins the keys and their order.
  static framework::PageReplyValue area(double x, double y, double width, double height) {
    return app::commands::floating_work_area_json(WorkArea{x, y, width, height});
  }

  CommandHost host;
};

TEST_F(WorkAreaCommandsTest, OneScreenAnswersItsVisibleFrame) {
  // The text fixes the number format too: whole values are written with a decimal point, such as
  // 25.0.
  EXPECT_EQ(common::json::dump(*work_area()),
            R"({"x":0.0,"y":25.0,"width":1440.0,"height":875.0,"scale":1.0,"physical":false})");
}

TEST_F(WorkAreaCommandsTest, TheFocusedWindowsScreenWins) {
  // These frames count upwards from the bottom of the primary screen, while the answer counts
  // downwards from its top. The right screen's visible frame begins at 0 and is 1055 high, so its
  // top becomes 900 - (0 + 1055) = -155.
  host.desktop().screens().set_layout({{platform::HostScreen{{0, 0, 1440, 900}, {0, 0, 1440, 875}},
                                        platform::HostScreen{{1440, 0, 1920, 1080}, {1440, 0, 1920, 1055}}},
                                       0});
  focus_window(host.desktop(), 500, WindowFrame{1040, 100, 1000, 400});
  // The pointer is put on the left screen, so the right one can only have been chosen by the
  // window.
  host.desktop().screens().set_pointer_location({10, 10});
  EXPECT_EQ(work_area(), area(1440, -155, 1920, 1055));
}

TEST_F(WorkAreaCommandsTest, WithoutScreensTheCallingWindowsWholeMonitorOrAnError) {
  host.desktop().screens().set_layout({});
  // The monitor is given in pixels, so 2880 x 1800 at scale 2 becomes 1440 x 900. Nothing is taken
  // off for a menu bar, unlike the visible frame of a known screen.
  host.app().set_monitors({framework::Monitor{"built-in", 2880, 1800, 2.0, {}}});
  EXPECT_EQ(work_area(), area(0, 0, 1440, 900));
  host.app().set_monitors({});
  EXPECT_EQ(failure_of(work_area()), "no current monitor");
}

TEST_F(WorkAreaCommandsTest, ActivationForACardAndGivingItBack) {
  auto& desktop = host.desktop();
  desktop.set_frontmost(desktop.self_pid());
  // The command answers true when the application is in front already, and the empty list of calls
  // shows that it did not ask for activation again.
  EXPECT_EQ(host.call("agent-card", "activate_self_for_card"), framework::PageReplyValue(Json(true)));
  EXPECT_TRUE(desktop.activation_calls().empty()) << "already frontmost: nothing asked";

  focus_window(desktop, 501, WindowFrame{0, 0, 100, 100});
  // The reply comes before the work is done, which is why a second command is run before the
  // result is read.
  EXPECT_EQ(host.call("agent-card", "yield_activation_after_card_hide"), framework::PageReplyValue(Json(nullptr)));
  (void)host.call("main", "is_dev_mode");  // runs after the posted job
  EXPECT_EQ(desktop.frontmost_application()->pid, 501) << "another application in front: nothing changes";

  desktop.set_frontmost(desktop.self_pid());
  EXPECT_EQ(host.call("agent-card", "yield_activation_after_card_hide"), framework::PageReplyValue(Json(nullptr)));
  // Now this application is in front, so the same command must give the front away. That happens
  // in a posted job, so the test waits for another pid.
  EXPECT_TRUE(eventually([&] { return desktop.frontmost_application()->pid != desktop.self_pid(); }));
}

}  // namespace
}  // namespace talvoro::testing
