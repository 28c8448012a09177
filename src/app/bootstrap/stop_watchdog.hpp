#pragma once

// The watchdog of a stop: a thread that ends the process with status 0 once `limit` has passed since
// it started, unless the process has ended before, so that a stop whose orderly steps hang still ends.

#include <chrono>
#include <string>
#include <string_view>

namespace talvoro::app::bootstrap {

// Names the thread `thread_name` (at most 15 bytes) and writes `line` when it ends the process. When no
// thread can be started it writes `start_failure`, then ": " and the reason, and the stop goes on
// without a watchdog.
void start_stop_watchdog(const char* thread_name, std::string line, std::chrono::milliseconds limit,
                         std::string_view start_failure) noexcept;

}  // namespace talvoro::app::bootstrap
