#pragma once

// The watchdog of a stop: a thread that ends the process with status 0 once `limit` has passed since
// it started, unless the process has ended before, so that a stop whose orderly steps hang still ends.

#include <chrono>
#include <string>

namespace talvoro::app::bootstrap {

// Names the thread `thread_name` (at most 15 bytes) and writes `line` when it ends the process. Throws
// `std::system_error` when no thread can be started.
void start_stop_watchdog(const char* thread_name, std::string line, std::chrono::milliseconds limit);

}  // namespace talvoro::app::bootstrap
