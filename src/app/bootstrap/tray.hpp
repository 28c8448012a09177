#pragma once

// The tray icon with its menu, and the Dock reopen: how the user brings the main window back, opens a
// section of the main page, or quits. Both are set up once during start-up and never fail start-up:
// every failure is logged and the application runs on without the feature.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "framework/app_handle.hpp"
#include "framework/tray.hpp"

namespace talvoro::app::bootstrap {

inline constexpr std::string_view kTrayId = "main-tray";
inline constexpr std::string_view kDockReopenPlugin = "talvoro-dock-reopen";
inline constexpr std::string_view kSettingsSectionEvent = "tray_open_settings_section";

// The menu (show, settings, help, changelog, a separator, quit) on the icon "main-tray", which opens
// on a right click only; a left click released restores the main window. `icon_png` is the image to
// decode; when it cannot be decoded the context's default window icon stands in.
void setup_tray(const framework::AppHandle& app);
void setup_tray(const framework::AppHandle& app, std::span<const std::uint8_t> icon_png);

// One enabled menu item without a shortcut; none (after a log line) when it cannot be made.
std::optional<framework::TrayMenuItem> make_item(const framework::AppHandle& app, std::string_view id,
                                                 std::string_view text);

// Restores the main window, then tells the pages to open `section`.
void emit_settings_section(const framework::AppHandle& app, std::string_view section);

// A Dock click while the application runs restores the main window.
void setup_dock_reopen(const framework::AppHandle& app);

}  // namespace talvoro::app::bootstrap
