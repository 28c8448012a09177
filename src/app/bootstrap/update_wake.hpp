#pragma once

// The background update wake: "background_update_wake" (no payload) to every window on a fixed
// 900-second grid from the start, so that the pages run their update check on one rhythm. After a
// stall (the computer slept) one wake comes at once and the next keeps to the grid: missed periods
// never fire in a burst.

#include <chrono>

#include <boost/asio/any_io_executor.hpp>

#include "common/async_runtime/join_handle.hpp"
#include "framework/app_handle.hpp"

namespace talvoro::app::bootstrap {

inline constexpr std::chrono::seconds kUpdateWakePeriod{900};

// The first point of the grid `first + k * period` (k ≥ 0) that lies after `now`; `first` itself
// while `now` is before it.
std::chrono::steady_clock::time_point next_update_wake(std::chrono::steady_clock::time_point first,
                                                       std::chrono::steady_clock::duration period,
                                                       std::chrono::steady_clock::time_point now);

// Starts the wake task on `executor`; it runs until the process ends (or the handle is aborted).
common::JoinHandle<void> spawn_background_update_wake_loop(
    const framework::AppHandle& app, const boost::asio::any_io_executor& executor,
    std::chrono::steady_clock::duration period = kUpdateWakePeriod);

}  // namespace talvoro::app::bootstrap
