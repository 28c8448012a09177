#pragma once

// The stop of the application once its event loop has ended, in one order whatever ended it (a stop
// signal, the tray's quit, a restart): the bridge closes, the triggers stop posting, the runtime's tasks
// end and drop the runtime while the microphone's captures end and let go of the runtime's channels,
// the asynchronous runtime finishes the queued writes and stops its threads, and the services go last,
// the database connection and the desktop with them. Each step that waits has
// its limit in the stop's budget (app/bootstrap/stop_budget.hpp).

#include <memory>

#include "common/async_runtime/async_runtime.hpp"
#include "main/startup_hook.hpp"

namespace talvoro::framework {
class BridgeServer;
}  // namespace talvoro::framework

namespace talvoro::main {

struct RunningApplication {
  std::unique_ptr<framework::BridgeServer>& bridge;
  StartedServices& started;
  common::AsyncRuntime& async_runtime;
};

enum class StopOutcome {
  Stopped,
  // A thread of the asynchronous runtime was still inside a job when its limit came, or a queued write
  // was dropped (logged). The services such a job may use are kept: the caller ends the process without
  // tearing anything down.
  JobsLeftRunning,
};

StopOutcome stop_application(RunningApplication running);

}  // namespace talvoro::main
