#pragma once

// The whole start-up of the back end, once per process, on the main thread inside the setup hook:
// the update wake, the command queue, the configuration files, the read model, the database, then
// either the normal path (everything over the database) or the degraded path (no database until the
// process ends), each ending with the runtime loop started and the shell objects created. It never
// fails: every failure is logged and start-up goes on without the feature.

#include <memory>
#include <optional>

#include "app/bootstrap/bootstrap.hpp"
#include "app/bootstrap/runtime_startup.hpp"
#include "app/bootstrap/trigger_startup.hpp"
#include "common/async_runtime/async_runtime.hpp"
#include "core/telemetry_service/telemetry_service.hpp"
#include "framework/app_handle.hpp"

namespace talvoro::app::bootstrap {

// What the start-up built; the entry point keeps it until the event loop has ended, then stops the
// triggers and the runtime's tasks in that order.
struct StartedApp {
  std::optional<BootstrappedServices> services;
  std::optional<RuntimeHandles> runtime;
  std::optional<TriggerHandles> triggers;
};

// `startup_telemetry` (the setup hook's, files only) is kept alive until this returns; the services
// made here have their own.
StartedApp bootstrap(const framework::AppHandle& app, std::shared_ptr<core::TelemetryService> startup_telemetry,
                     common::AsyncRuntime& async_runtime, const BootstrapInputs& inputs);

}  // namespace talvoro::app::bootstrap
