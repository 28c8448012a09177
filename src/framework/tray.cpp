/*
 * Makes menu items and menus for the tray; each call first takes an injected failure and, if there
 * is one, returns it as the error.
 */
#include "framework/tray.hpp"

#include "framework/app_handle.hpp"
#include "framework/detail/app_state.hpp"

namespace talvoro::framework {

std::expected<TrayMenuItem, std::string> make_menu_item(const AppHandle& app, std::string id, std::string text) {
  if (auto failure = app.state()->take_injected_failure("menu_item")) {
    return std::unexpected(std::move(*failure));
  }
  // With an empty text too, the item would count as a separator.
  if (id.empty()) {
    return std::unexpected(std::string("a menu item needs an id"));
  }
  return TrayMenuItem{std::move(id), std::move(text), true};
}

std::expected<std::vector<TrayMenuItem>, std::string> build_menu(const AppHandle& app,
                                                                 std::vector<TrayMenuItem> items) {
  if (auto failure = app.state()->take_injected_failure("menu")) {
    return std::unexpected(std::move(*failure));
  }
  // An empty list or repeated ids pass unchanged.
  return items;
}

}  // namespace talvoro::framework
