/*
 * Starts a detached thread that sleeps, logs and ends the process; nothing here can cancel it.
 */
#include "app/bootstrap/stop_watchdog.hpp"

#include <exception>
#include <thread>
#include <utility>

#include "common/log.hpp"
#include "common/thread_name.hpp"
#include "framework/application.hpp"

namespace talvoro::app::bootstrap {

void start_stop_watchdog(const char* thread_name, std::string line, std::chrono::milliseconds limit,
                         std::string_view start_failure) noexcept {
  try {
    // The closure owns `line` but keeps `thread_name` as a bare pointer, so the name must still be
    // valid when the thread reads it.
    std::thread([thread_name, line = std::move(line), limit] {
      common::set_current_thread_name(thread_name);
      std::this_thread::sleep_for(limit);
      common::log::line(line);
      framework::end_process(0);
    }).detach();
  } catch (const std::exception& failure) {
    common::log::write("{}: {}", start_failure, failure.what());
  }
}

}  // namespace talvoro::app::bootstrap
