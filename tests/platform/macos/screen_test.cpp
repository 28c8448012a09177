// Screens in the pages' top-left coordinates: the main screen's work area over the three layouts the
// floating windows meet, and the pointer read through an event source.

#include <gtest/gtest.h>

#include "platform/host/host_desktop.hpp"
#include "platform/macos/screen/screen.hpp"

namespace talvoro::platform {
namespace {

using screen::WorkArea;

TEST(ScreenTest, MainScreenWorkAreaOverTheThreeLayouts) {
  struct Case {
    std::string label;
    HostScreenLayout layout;
    std::optional<WorkArea> expected;
  };
  const HostScreen primary{{0, 0, 1440, 900}, {0, 0, 1440, 875}};
  // A 1920 x 1080 screen below the primary one, with a 70-point Dock at its bottom.
  const HostScreen below{{-240, -1080, 1920, 1080}, {-240, -1010, 1920, 1055}};
  const std::vector<Case> cases{
      {"one screen, menu bar, Dock hidden", {{primary}, 0}, WorkArea{0, 25, 1440, 875}},
      {"main screen below the primary", {{primary, below}, 1}, WorkArea{-240, 855, 1920, 1055}},
      {"no main screen", {{primary}, std::nullopt}, std::nullopt},
      {"main screen but an empty list", {{}, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    HostScreens screens;
    screens.set_layout(c.layout);
    EXPECT_EQ(screen::main_screen_work_area(screens), c.expected) << c.label;
  }
}

TEST(ScreenTest, RecordsConvertEveryScreenAgainstThePrimaryHeight) {
  HostScreens screens;
  screens.set_layout({{HostScreen{{0, 0, 1440, 900}, {0, 0, 1440, 875}},
                       HostScreen{{1440, -180, 1920, 1080}, {1440, -180, 1920, 1055}}},
                      0});
  const auto records = screen::screen_records(screens);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].frame, (WorkArea{1440, 0, 1920, 1080}));
  EXPECT_EQ(records[1].visible_frame, (WorkArea{1440, 25, 1920, 1055}));
  screens.set_layout({});
  EXPECT_TRUE(screen::screen_records(screens).empty());
}

TEST(ScreenTest, PointerIsNoneWhenTheEventSourceCannotBeMade) {
  HostDesktop desktop;
  desktop.screens().set_pointer_location({1500, 100});
  EXPECT_EQ(screen::pointer_location(desktop), (HostAxPoint{1500, 100}));
  desktop.fail_event_sources(1);
  EXPECT_EQ(screen::pointer_location(desktop), std::nullopt);
}

}  // namespace
}  // namespace talvoro::platform
