#pragma once

// The one way to bring the main window back: unminimize, show and focus it. Every step is tried; the
// failed ones are reported together, in step order, joined by "; ".

#include <expected>
#include <string>

#include "framework/app_handle.hpp"

namespace talvoro::app::tray_popup {

std::expected<void, std::string> restore_main_window(const framework::AppHandle& app);

}  // namespace talvoro::app::tray_popup
