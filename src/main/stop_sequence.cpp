#include "main/stop_sequence.hpp"

#include "app/bootstrap/runtime_startup.hpp"
#include "app/bootstrap/stop_budget.hpp"
#include "app/bootstrap/trigger_startup.hpp"
#include "framework/bridge/bridge_server.hpp"

namespace talvoro::main {
namespace {

// The pages' connections go first, so that nothing new reaches the runtime.
void close_bridge(std::unique_ptr<framework::BridgeServer>& bridge) { bridge.reset(); }

void stop_triggers(StartedServices& started) {
  if (started.triggers) {
    app::bootstrap::stop_triggers(*started.triggers);
  }
}

// The loop ends and drops the runtime; the microphone's captures end and let go of the runtime's
// channels before the asynchronous runtime destroys the handlers they would post to.
void stop_runtime_tasks(const StartedServices& started) {
  if (started.runtime) {
    app::bootstrap::stop_runtime(*started.runtime);
  }
}

// The serial lane's queued writes finish before the pools stop.
bool shut_down_async_runtime(common::AsyncRuntime& async_runtime) {
  return async_runtime.shutdown(app::bootstrap::kRuntimeShutdownLimits);
}

void drop_services(StartedServices& started) { started = StartedServices{}; }

}  // namespace

StopOutcome stop_application(RunningApplication running) {
  close_bridge(running.bridge);
  stop_triggers(running.started);
  stop_runtime_tasks(running.started);
  if (!shut_down_async_runtime(running.async_runtime)) {
    return StopOutcome::JobsLeftRunning;
  }
  drop_services(running.started);
  return StopOutcome::Stopped;
}

}  // namespace talvoro::main
