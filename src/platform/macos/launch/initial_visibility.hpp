#pragma once

// The main window at launch: shown and focused on a normal start, kept hidden (and the application
// not brought to the front) when the process was started as a login item. Here a login-item launch
// is told by the marker that our autostart entry passes on the command line.

#include <string>
#include <string_view>
#include <vector>

#include "framework/app_handle.hpp"
#include "platform/host/host_desktop.hpp"

namespace talvoro::platform::macos::launch {

// The marker the autostart entry puts on its command line.
inline constexpr std::string_view kLaunchedAtLoginFlag = "--launched-at-login";

// Records the answer first (read later by `launched_at_login`), then shows or hides "main".
void apply_initial_main_window_visibility(const framework::AppHandle& app, HostDesktop& desktop,
                                          bool login_item_launch);

}  // namespace talvoro::platform::macos::launch
