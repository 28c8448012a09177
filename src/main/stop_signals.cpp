#include "main/stop_signals.hpp"

#include <signal.h>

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

void block_stop_signals() {
  const sigset_t stop_signals = stop_signal_set();
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
}

void watch_stop_signals(const framework::AppHandle& app) {
  std::thread([app] {
    common::set_current_thread_name("stop-signals");
    wait_for_stop_signal();
    app::bootstrap::start_stop_watchdog(
        "stop-watchdog",
        fmt::format("[runtime] the stop did not end within {} ms; the watchdog ends the process",
                    app::bootstrap::kStopWatchdog.count()),
        app::bootstrap::kStopWatchdog, "[runtime] the stop watchdog did not start");
    app.exit(0);
    wait_for_stop_signal();
    common::log::line("[runtime] a second stop signal came during the stop; the process ends at once");
    framework::end_process(0);
  }).detach();
}

}  // namespace talvoro::main
