/*
 * Creates the capsule, result card and agent card through one routine, create_floating_window,
 * with the FloatingWindow value choosing options, position and log texts. The windows start
 * hidden, so panel conversion, placement and click-through are set before a page shows them. The
 * position arithmetic repeats the sizes given in the options, so the two have to change together.
 */
#include "app/bootstrap/floating_windows.hpp"

#include <string_view>

#include <fmt/format.h>

#include "common/log.hpp"
#include "platform/macos/panel/panel.hpp"

namespace talvoro::app::bootstrap {
namespace {

using framework::LogicalPosition;
using framework::LogicalSize;
using framework::WindowOptions;
using framework::WindowUrl;
using platform::screen::WorkArea;

// `failed` is a format pattern with one place for the error; `created` is logged as it stands.
struct FloatingLines {
  std::string_view failed;
  std::string_view created;
};

FloatingLines lines_of(FloatingWindow which) {
  switch (which) {
    case FloatingWindow::Capsule:
      return {"[bootstrap] ⚠ 胶囊浮窗创建失败: {}", "[bootstrap] 胶囊浮窗已创建（初始隐藏）"};
    case FloatingWindow::ResultCard:
      return {"[bootstrap] ⚠ 结果卡浮窗创建失败: {}", "[bootstrap] 结果卡浮窗已创建（初始隐藏）"};
    case FloatingWindow::AgentCard:
      // The agent card leaves the switch and is answered by the return below, so every path
      // returns a value; the two other switches over FloatingWindow do the same.
      break;
  }
  return {"[bootstrap] ⚠ Agent 卡浮窗创建失败: {}", "[bootstrap] Agent 卡浮窗已创建（初始隐藏）"};
}

// What the three share: no decorations, transparent, no shadow, neither focused nor visible at creation.
WindowOptions floating_base(std::string label, std::string page, std::string title, LogicalSize size) {
  return WindowOptions{.label = std::move(label),
                       .url = WindowUrl::app(std::move(page)),
                       .title = std::move(title),
                       .size = size,
                       .visible = false,
                       .focused = false,
                       .decorations = false,
                       .transparent = true,
                       .shadow = false};
}

void create_floating_window(const framework::AppHandle& app, const platform::HostDesktop& desktop,
                            FloatingWindow which) {
  const FloatingLines lines = lines_of(which);
  const auto window = app.create_window(floating_window_options(which));
  if (!window) {
    // The pattern is picked at run time, so fmt cannot check it at compile time and needs
    // fmt::runtime. Each failure pattern must keep exactly one "{}".
    common::log::line(fmt::format(fmt::runtime(lines.failed), window.error()));
    return;
  }
  // The agent card stays an ordinary window, which can be activated.
  if (which != FloatingWindow::AgentCard) {
    (void)platform::panel::make_nonactivating_panel(app, *window, desktop);
  }
  // Without an area the window keeps the place it was given at creation.
  if (const auto area = floating_anchor_area(app, *window, desktop.screens())) {
    (void)window->set_position(floating_window_position(which, *area));
  }
  // Mouse events pass through the capsule to whatever lies beneath it.
  if (which == FloatingWindow::Capsule) {
    (void)window->set_ignore_cursor_events(true);
  }
  common::log::line(lines.created);
}

}  // namespace

WindowOptions floating_window_options(FloatingWindow which) {
  switch (which) {
    case FloatingWindow::Capsule: {
      WindowOptions options = floating_base("capsule", "capsule.html", "Capsule", {280, 44});
      options.always_on_top = true;
      return options;
    }
    case FloatingWindow::ResultCard: {
      WindowOptions options = floating_base("result-card", "result-card.html", "Result Card", {400, 320});
      options.always_on_top = true;
      // The click that reaches the card while it is inactive also acts on its content, instead of
      // being spent on activating it.
      options.accept_first_mouse = true;
      return options;
    }
    case FloatingWindow::AgentCard:
      break;
  }
  // Unlike the other two, this window does not stay on top, and the user can resize, minimise and
  // maximise it.
  WindowOptions options = floating_base("agent-card", "agent-card.html", "TALVORO 助手", {760, 600});
  options.always_on_top = false;
  options.resizable = true;
  options.minimizable = true;
  options.maximizable = true;
  return options;
}

LogicalPosition floating_window_position(FloatingWindow which, const WorkArea& area) {
  switch (which) {
    case FloatingWindow::Capsule:
      // Centred, 16 above the bottom edge. In an area at the origin of 1440 by 900: x = (1440 -
      // 280) * 0.5 = 580, y = 900 - 44 - 16 = 840.
      return {area.x + (area.width - 280) * 0.5, area.y + area.height - 44 - 16};
    case FloatingWindow::ResultCard:
      // Leaves 24 to the right edge and 120 to the bottom: in the same area x = 1440 - 400 - 24 =
      // 1016, y = 900 - 320 - 120 = 460.
      return {area.x + area.width - 400 - 24, area.y + area.height - 320 - 120};
    case FloatingWindow::AgentCard:
      break;
  }
  // 300 is half the card's height, so its middle lies at 55% of the area's height: x = (1440 -
  // 760) * 0.5 = 340, y = 495 - 300 = 195.
  return {area.x + (area.width - 760) * 0.5, area.y + area.height * 0.55 - 300};
}

std::optional<WorkArea> floating_anchor_area(const framework::AppHandle& app, const framework::Window& window,
                                             const platform::HostScreens& screens) {
  if (app.is_main_thread()) {
    if (auto area = platform::screen::main_screen_work_area(screens)) {
      return area;
    }
  }
  const auto monitor = window.current_monitor();
  // Two cases end here: the query failed, or it succeeded and found no monitor.
  if (!monitor || !*monitor) {
    return std::nullopt;
  }
  const framework::Monitor& found = **monitor;
  // Monitor sizes are physical pixels and positions are logical, hence the division: 2880 by 1800
  // at scale 2 gives 1440 by 900.
  return WorkArea{0, 0, found.width_px / found.scale_factor, found.height_px / found.scale_factor};
}

void create_capsule_window(const framework::AppHandle& app, const platform::HostDesktop& desktop) {
  create_floating_window(app, desktop, FloatingWindow::Capsule);
}

void create_result_card_window(const framework::AppHandle& app, const platform::HostDesktop& desktop) {
  create_floating_window(app, desktop, FloatingWindow::ResultCard);
}

void create_agent_card_window(const framework::AppHandle& app, const platform::HostDesktop& desktop) {
  create_floating_window(app, desktop, FloatingWindow::AgentCard);
}

// Each call logs its own failure and returns, so one window that cannot be created does not keep
// the next from being tried.
void create_floating_windows(const framework::AppHandle& app, const platform::HostDesktop& desktop) {
  create_capsule_window(app, desktop);
  create_result_card_window(app, desktop);
  create_agent_card_window(app, desktop);
}

}  // namespace talvoro::app::bootstrap
