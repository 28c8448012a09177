#pragma once

// The tray icon with its menu. The desktop (or the bridge, in the headless backend) reports menu
// choices and icon clicks; the handlers run on the main thread.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace talvoro::framework {

class AppHandle;

struct TrayMenuItem {
  std::string id;  // empty for a separator
  std::string text;
  bool enabled = true;
  bool separator() const { return id.empty() && text.empty(); }
};

enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Up, Down };

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  MouseButtonState state = MouseButtonState::Up;
};

struct TrayOptions {
  std::string id;
  std::string tooltip;
  std::vector<std::uint8_t> icon_rgba{};  // empty: no icon
  std::uint32_t icon_width = 0;
  std::uint32_t icon_height = 0;
  std::vector<TrayMenuItem> menu{};
  bool show_menu_on_left_click = true;
  std::function<void(const AppHandle&, const std::string& item_id)> on_menu_event{};
  std::function<void(const AppHandle&, const TrayIconEvent&)> on_icon_event{};
};

// A menu item, and the menu of the given items in order; the headless desktop fails them when told to
// (operations "menu_item" and "menu").
std::expected<TrayMenuItem, std::string> make_menu_item(const AppHandle& app, std::string id, std::string text);
std::expected<std::vector<TrayMenuItem>, std::string> build_menu(const AppHandle& app,
                                                                 std::vector<TrayMenuItem> items);
inline TrayMenuItem menu_separator() { return TrayMenuItem{}; }

// What the desktop shows of a tray, for inspection.
struct TraySnapshot {
  std::string id;
  std::string tooltip;
  bool has_icon = false;
  std::uint32_t icon_width = 0;
  std::uint32_t icon_height = 0;
  std::vector<TrayMenuItem> menu;
  bool show_menu_on_left_click = true;
};

}  // namespace talvoro::framework
