#pragma once

// The setup hook: runs once on the main thread when "main" exists, hidden. In this order: the main
// window's launch visibility, the page states, the deep-link listener, the input-monitoring snapshot,
// the configuration folder check, the start-up trace, the whole back-end start-up.

#include <memory>

#include "app/bootstrap/startup_sequence.hpp"
#include "common/async_runtime/async_runtime.hpp"
#include "framework/application.hpp"
#include "platform/host/host_desktop.hpp"

namespace talvoro::main {

using StartedServices = app::bootstrap::StartedApp;

struct SetupOptions {
  // Started by our autostart entry (it passes the login-item marker): "main" stays hidden.
  bool launched_at_login = false;
};

// The services drive `desktop`, the process's one desktop, which the entry point also hands the bridge.
framework::SetupHook make_setup_hook(common::AsyncRuntime& async_runtime, StartedServices& started,
                                     std::shared_ptr<platform::HostDesktop> desktop, SetupOptions options = {});

}  // namespace talvoro::main
