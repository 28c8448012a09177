/*
 * Reads the screens, flips their rectangles to top-left coordinates and passes the pointer
 * location through unflipped. All rectangles of one call use the same primary height.
 */
#include "platform/macos/screen/screen.hpp"

namespace talvoro::platform::screen {

WorkArea to_top_left(const HostRect& rect, double primary_height) {
  // With a primary height of 900, a rectangle at y 0 and 875 high gets y 25; one at y 900 and 600
  // high, above the primary, gets -600.
  return WorkArea{rect.x, primary_height - (rect.y + rect.height), rect.width, rect.height};
}

std::optional<WorkArea> main_screen_work_area(const HostScreens& screens) {
  const auto main = screens.main_screen();
  if (!main) {
    return std::nullopt;
  }
  const std::vector<HostScreen> all = screens.screens();
  // The main screen need not be the first listed, and the flip needs the first one's height;
  // main's own serves only when the list is empty.
  const double primary_height = all.empty() ? main->frame.height : all.front().frame.height;
  return to_top_left(main->visible_frame, primary_height);
}

std::vector<ScreenRecord> screen_records(const HostScreens& screens) {
  const std::vector<HostScreen> all = screens.screens();
  std::vector<ScreenRecord> records;
  if (all.empty()) {
    return records;
  }
  const double primary_height = all.front().frame.height;
  for (const HostScreen& screen : all) {
    records.push_back(ScreenRecord{to_top_left(screen.frame, primary_height),
                                   to_top_left(screen.visible_frame, primary_height)});
  }
  return records;
}

std::optional<HostAxPoint> pointer_location(HostDesktop& desktop) {
  if (!desktop.create_event_source()) {
    return std::nullopt;
  }
  return desktop.screens().pointer_location();
}

}  // namespace talvoro::platform::screen
