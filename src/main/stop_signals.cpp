#include "main/stop_signals.hpp"

#include <signal.h>

#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "app/bootstrap/stop_budget.hpp"
#include "app/bootstrap/stop_watchdog.hpp"
#include "common/log.hpp"
#include "common/thread_name.hpp"
#include "framework/application.hpp"

namespace talvoro::main {
namespace {

sigset_t stop_signal_set() {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  return stop_signals;
}

void wait_for_stop_signal() {
  const sigset_t stop_signals = stop_signal_set();
  int received = 0;
  sigwait(&stop_signals, &received);
}

}  // namespace

struct StopSignalWatch::Shared {
  std::mutex mutex;
  std::optional<framework::AppHandle> app;  // none until the start has built the application
  bool requested = false;
};

void block_stop_signals() {
  const sigset_t stop_signals = stop_signal_set();
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
}

StopSignalWatch StopSignalWatch::start() {
  auto shared = std::make_shared<Shared>();
  std::thread([shared] {
    common::set_current_thread_name("stop-signals");
    wait_for_stop_signal();
    app::bootstrap::start_stop_watchdog(
        "stop-watchdog",
        fmt::format("[runtime] the stop did not end within {} ms; the watchdog ends the process",
                    app::bootstrap::kStopWatchdog.count()),
        app::bootstrap::kStopWatchdog, "[runtime] the stop watchdog did not start");
    std::optional<framework::AppHandle> app;
    {
      std::lock_guard lock(shared->mutex);
      shared->requested = true;
      app = shared->app;
    }
    if (app) {
      app->exit(0);
    }
    wait_for_stop_signal();
    common::log::line("[runtime] a second stop signal came during the stop; the process ends at once");
    framework::end_process(0);
  }).detach();
  return StopSignalWatch(std::move(shared));
}

void StopSignalWatch::attach(const framework::AppHandle& app) const {
  if (!shared_) {
    return;
  }
  bool requested = false;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->app = app;
    requested = shared_->requested;
  }
  // Asked here when the signal came before: the watch itself found no application to ask.
  if (requested) {
    app.exit(0);
  }
}

bool StopSignalWatch::stop_requested() const {
  if (!shared_) {
    return false;
  }
  std::lock_guard lock(shared_->mutex);
  return shared_->requested;
}

}  // namespace talvoro::main
