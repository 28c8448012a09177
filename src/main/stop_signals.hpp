#pragma once

// SIGINT and SIGTERM (blocked by `main` in every thread, so that only this watcher receives them) end
// the application with status 0. The first asks the event loop to end, after which the stop runs its
// steps (stop_sequence.hpp), and starts the stop's watchdog, as the tray's quit does; a second one while
// that stop runs ends the process at once.

#include "framework/app_handle.hpp"

namespace talvoro::main {

// Blocks the two signals in the calling thread; `main` calls it before any thread starts, so that every
// thread inherits the mask.
void block_stop_signals();

void watch_stop_signals(const framework::AppHandle& app);

}  // namespace talvoro::main
