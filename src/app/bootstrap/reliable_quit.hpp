#pragma once

// The shell's only quit: bounded, so that the process ends even when the framework's orderly exit
// hangs, and the system audio never stays ducked. A watchdog thread ends the process with status 0
// `watchdog` after the request at the latest; a cleanup thread takes the audio ducking out of the
// shared slot (waiting at most `ducking_wait` for its lock, never blocking on it) and asks the
// framework to exit with status 0. The defaults are the stop's budget (stop_budget.hpp).

#include <chrono>
#include <functional>
#include <thread>

#include "app/bootstrap/stop_budget.hpp"
#include "common/clock.hpp"
#include "framework/app_handle.hpp"

namespace talvoro::app::bootstrap {

struct QuitTimings {
  std::chrono::milliseconds watchdog = kStopWatchdog;
  std::chrono::milliseconds ducking_wait = kQuitDuckingWait;
  std::chrono::milliseconds ducking_poll{10};
  // The cleanup's clock and its pause between two tries of the lock, so that a test can drive the wait.
  const common::Clock* clock = &common::system_clock();
  std::function<void(std::chrono::milliseconds)> pause = [](std::chrono::milliseconds step) {
    std::this_thread::sleep_for(step);
  };
};

// Returns at once after starting the two threads. Safe to call from the event loop or a command.
void request_reliable_quit(const framework::AppHandle& app, QuitTimings timings = {});

}  // namespace talvoro::app::bootstrap
