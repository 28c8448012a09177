/*
 * Implements the sleeps with a new Asio timer for each call, behind one stateless instance that
 * all callers share.
 */
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/async_runtime/timers.hpp"

namespace talvoro::common {
namespace {

class SteadyTimers final : public Timers {
 public:
  boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) override {
    // The timer lives in the coroutine's frame, so it stays alive throughout the wait.
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
};

}  // namespace

Timers& steady_timers() {
  static SteadyTimers timers;
  return timers;
}

}  // namespace talvoro::common
