#include "app/bootstrap/stop_watchdog.hpp"

#include <pthread.h>

#include <thread>
#include <utility>

#include "common/log.hpp"
#include "framework/application.hpp"

namespace talvoro::app::bootstrap {

void start_stop_watchdog(const char* thread_name, std::string line, std::chrono::milliseconds limit) {
  std::thread([thread_name, line = std::move(line), limit] {
    pthread_setname_np(pthread_self(), thread_name);
    std::this_thread::sleep_for(limit);
    common::log::line(line);
    framework::end_process(0);
  }).detach();
}

}  // namespace talvoro::app::bootstrap
