/*
 * Emits a wake event on a fixed time grid until its timer is cancelled. The spawned loop sleeps to
 * an absolute deadline, emits, and asks next_update_wake for the following grid point, so time
 * spent emitting or stalled does not shift the rhythm.
 */
#include "app/bootstrap/update_wake.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/async_runtime/spawn.hpp"
#include "common/log.hpp"

namespace talvoro::app::bootstrap {
namespace {

using Clock = std::chrono::steady_clock;

boost::asio::awaitable<void> update_wake_loop(framework::AppHandle app, Clock::duration period) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  const Clock::time_point first = Clock::now() + period;
  Clock::time_point next = first;
  for (;;) {
    timer.expires_at(next);
    boost::system::error_code error;
    co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, error));
    if (error) {
      co_return;  // cancelled: the process is ending
    }
    if (auto emitted = app.emit("background_update_wake", nullptr); !emitted) {
      common::log::write("[updater] native background wake emit failed: {}", emitted.error());
    }
    // Taking the later time yields a point after the one just served. With first at 900 s, a 900 s
    // period and a wake at 5000 s, the next is 5400 s.
    next = next_update_wake(first, period, std::max(Clock::now(), next));
  }
}

}  // namespace

Clock::time_point next_update_wake(Clock::time_point first, Clock::duration period, Clock::time_point now) {
  if (now < first) {
    return first;
  }
  // Whole periods since first, rounded down; a now exactly on a grid point gives the following
  // one. period must not be zero.
  const auto passed = (now - first) / period;
  return first + (passed + 1) * period;
}

common::JoinHandle<void> spawn_background_update_wake_loop(const framework::AppHandle& app,
                                                           const boost::asio::any_io_executor& executor,
                                                           Clock::duration period) {
  return common::spawn_task(executor, update_wake_loop(app, period));
}

}  // namespace talvoro::app::bootstrap
