/*
 * Chooses a screen by comparing full frames, but answers with its visible frame, so a window or
 * pointer outside the visible part still counts for that screen. The pointer is consulted only
 * when the window settles nothing.
 */
#include "app/commands/floating_work_area.hpp"

#include <algorithm>

namespace talvoro::app::commands {
namespace {

using platform::screen::ScreenRecord;
using platform::screen::WorkArea;

// For a window at x 900 with width 400, a screen spanning 0 to 1000 gets width 100 and one
// spanning 1000 to 2000 gets 300.
double overlap_area(const WorkArea& screen, const platform::WindowFrame& window) {
  const double width = std::min(screen.x + screen.width, window.x + window.width) - std::max(screen.x, window.x);
  const double height =
      std::min(screen.y + screen.height, window.y + window.height) - std::max(screen.y, window.y);
  // Both extents must be positive: two negative ones, say -10 and -20, would multiply to an area
  // of 200.
  return width > 0 && height > 0 ? width * height : 0;
}

// Right and bottom edges are excluded, so a point on the border of two adjacent screens belongs to
// one only.
bool contains(const WorkArea& screen, const platform::HostAxPoint& point) {
  return screen.x <= point.x && point.x < screen.x + screen.width && screen.y <= point.y &&
         point.y < screen.y + screen.height;
}

}  // namespace

std::optional<WorkArea> select_floating_work_area(const std::vector<ScreenRecord>& screens,
                                                  const std::optional<platform::WindowFrame>& window,
                                                  const std::optional<platform::HostAxPoint>& pointer) {
  if (window) {
    const ScreenRecord* best = nullptr;
    double best_area = 0;
    for (const ScreenRecord& screen : screens) {
      // A later screen must hold strictly more to win.
      if (const double area = overlap_area(screen.frame, *window); area > best_area) {
        best = &screen;
        best_area = area;
      }
    }
    if (best != nullptr) {
      return best->visible_frame;
    }
  }
  if (pointer) {
    for (const ScreenRecord& screen : screens) {
      if (contains(screen.frame, *pointer)) {
        return screen.visible_frame;
      }
    }
  }
  return std::nullopt;
}

common::json::Json floating_work_area_json(const WorkArea& area) {
  return common::json::Json{{"x", area.x},         {"y", area.y},   {"width", area.width},
                            {"height", area.height}, {"scale", 1.0}, {"physical", false}};
}

}  // namespace talvoro::app::commands
