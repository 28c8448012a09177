#pragma once

// The shell's only quit: bounded, so that the process ends even when the framework's orderly exit
// hangs, and the system audio never stays ducked. A watchdog thread ends the process with status 0
// `watchdog` after the request at the latest; a cleanup thread takes the audio ducking out of the
// shared slot (waiting at most `ducking_wait` for its lock, never blocking on it) and asks the
// framework to exit with status 0. The defaults are the stop's budget (stop_budget.hpp).

#include <chrono>

#include "app/bootstrap/stop_budget.hpp"
#include "framework/app_handle.hpp"

namespace talvoro::app::bootstrap {

struct QuitTimings {
  std::chrono::milliseconds watchdog = kStopWatchdog;
  std::chrono::milliseconds ducking_wait = kQuitDuckingWait;
  std::chrono::milliseconds ducking_poll{10};
};

// Returns at once after starting the two threads. Safe to call from the event loop or a command.
void request_reliable_quit(const framework::AppHandle& app, QuitTimings timings = {});

}  // namespace talvoro::app::bootstrap
