#pragma once

// Screens in the coordinates the pages use: logical points with the origin at the primary screen's
// top-left corner and y growing downwards. The window system's bottom-up rectangles are converted by
// y' = H0 - (y + height), H0 being the primary screen's height; x, width and height stay.

#include <optional>
#include <vector>

#include "platform/host/host_desktop.hpp"
#include "platform/host/host_screens.hpp"

namespace talvoro::platform::screen {

struct WorkArea {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const WorkArea&) const = default;
};

// One screen converted: the frame (for matching) and the visible frame (the usable area).
struct ScreenRecord {
  WorkArea frame;
  WorkArea visible_frame;
  bool operator==(const ScreenRecord&) const = default;
};

WorkArea to_top_left(const HostRect& rect, double primary_height);

// The main screen's visible frame; none without a main screen.
std::optional<WorkArea> main_screen_work_area(const HostScreens& screens);

// Every screen in the window system's order; empty when it lists none.
std::vector<ScreenRecord> screen_records(const HostScreens& screens);

// The mouse pointer's location in top-left global points, read through an event of a HID-state event
// source; none when the source or the event cannot be made.
std::optional<HostAxPoint> pointer_location(HostDesktop& desktop);

}  // namespace talvoro::platform::screen
