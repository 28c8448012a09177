#pragma once

// The quit of the tray menu and of the tray popup: the one way the shell ends the process on the
// user's request. Returns at once; the process ends shortly after with status 0.

#include "framework/app_handle.hpp"

namespace talvoro::app::bootstrap {

void request_reliable_quit(const framework::AppHandle& app);

}  // namespace talvoro::app::bootstrap
