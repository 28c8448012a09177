#pragma once

// The setup hook: runs once on the main thread when "main" exists, hidden. It checks the
// configuration folder, runs the start-up of the back-end services, starts the runtime loop and the
// triggers that post onto its queue.

#include <memory>
#include <optional>

#include "app/bootstrap/bootstrap.hpp"
#include "app/bootstrap/runtime_startup.hpp"
#include "app/bootstrap/trigger_startup.hpp"
#include "common/async_runtime/async_runtime.hpp"
#include "framework/application.hpp"
#include "platform/host/host_desktop.hpp"

namespace talvoro::main {

// What the start-up built; kept by the entry point until the loop has ended.
struct StartedServices {
  std::optional<app::bootstrap::BootstrappedServices> services;
  std::optional<app::bootstrap::RuntimeHandles> runtime;
  std::optional<app::bootstrap::TriggerHandles> triggers;
};

// The services drive `desktop`, the process's one desktop, which the entry point also hands the bridge.
framework::SetupHook make_setup_hook(common::AsyncRuntime& async_runtime, StartedServices& started,
                                     std::shared_ptr<platform::HostDesktop> desktop);

}  // namespace talvoro::main
