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

namespace talvoro::main {

// What the start-up built; kept by the entry point until the loop has ended.
struct StartedServices {
  std::optional<app::bootstrap::BootstrappedServices> services;
  std::optional<app::bootstrap::RuntimeHandles> runtime;
  std::optional<app::bootstrap::TriggerHandles> triggers;
};

framework::SetupHook make_setup_hook(common::AsyncRuntime& async_runtime, StartedServices& started);

}  // namespace talvoro::main
