#pragma once

// The desktop the platform modules drive, made reachable from the commands as managed state, and told
// which thread is the main one (the thread that runs the framework's event loop).

#include <memory>

#include "framework/app_handle.hpp"
#include "platform/host/host_desktop.hpp"

namespace talvoro::app::bootstrap {

void manage_desktop(const framework::AppHandle& app, std::shared_ptr<platform::HostDesktop> desktop);

}  // namespace talvoro::app::bootstrap
