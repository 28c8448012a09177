#pragma once

// SIGINT, SIGTERM and SIGHUP (blocked by `main` in every thread, so that only this watch receives them)
// end the application with status 0, at whatever step it is; SIGHUP only when the process was not
// started with it ignored (`nohup`), in which case it is left alone and a hang-up changes nothing. The
// watch begins before the start's first step, so that a signal is never held back while the start waits
// (for a socket's check, a hand-over, the set-up). The first asks the application to end, after which
// the stop runs its steps (stop_sequence.hpp), and starts the stop's watchdog, as the tray's quit does: a
// start still at one of its steps goes no further than that step (a wait for another program's socket
// ends with the application's exit), and one that waits there longer is ended by the watchdog. A SIGHUP
// that comes during that stop joins it (a closed terminal sends two, a service manager SIGTERM and then
// SIGHUP); a second SIGINT or SIGTERM ends the process at once. A restart asks the watch first: after a
// signal it does not run, and a signal that comes while it runs stays pending for the program it
// starts, which then stops at once.

#include <functional>
#include <memory>
#include <utility>

#include "framework/app_handle.hpp"

namespace talvoro::main {

// Blocks the stop signals in the calling thread; `main` calls it before any thread starts, so that every
// thread inherits the mask.
void block_stop_signals();

class StopSignalWatch {
 public:
  // A watch of nothing, for a run inside another program (a test), which receives no stop signals.
  StopSignalWatch() = default;

  // Watches on a thread of its own from now on; after `block_stop_signals`.
  static StopSignalWatch start();

  // The application the first signal asks to end; a signal that came before asks it at once.
  void attach(const framework::AppHandle& app) const;
  // True once the first signal came.
  bool stop_requested() const;
  // Runs `restart` (an exec in place, which returns only when it failed) unless the first signal came
  // before; no signal is taken while it runs. False when it did not run.
  bool restart_unless_stopped(const std::function<void()>& restart) const;

 private:
  struct Shared;
  explicit StopSignalWatch(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  std::shared_ptr<Shared> shared_;
};

}  // namespace talvoro::main
