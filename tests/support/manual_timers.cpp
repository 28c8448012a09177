/*
 * Makes coroutine sleeps depend on a manual clock. A sleep registers a weak entry and waits on a
 * timer that is only ever cancelled; `advance` moves the clock, marks the sleeps that have come
 * due and cancels their timers. The `due` flag then tells the woken coroutine whether its time
 * came or its task was aborted. The list of entries is shared under `mutex_`.
 */
#include "support/manual_timers.hpp"

#include <atomic>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace talvoro::testing {

// Waits on a timer that never expires by itself; `advance` marks it due and cancels the wait.
struct ManualTimers::Sleeper {
  Sleeper(boost::asio::any_io_executor executor, std::chrono::steady_clock::time_point deadline,
          std::chrono::milliseconds duration)
      : timer(executor, boost::asio::steady_timer::time_point::max()), deadline(deadline), duration(duration) {}

  boost::asio::steady_timer timer;
  std::chrono::steady_clock::time_point deadline;
  std::chrono::milliseconds duration;
  // Set before the cancel is posted. Both a wake and an abort end the wait with an error, so this
  // flag is what separates them.
  std::atomic<bool> due{false};
};

boost::asio::awaitable<void> ManualTimers::sleep_for(std::chrono::milliseconds duration) {
  auto sleeper =
      std::make_shared<Sleeper>(co_await boost::asio::this_coro::executor, clock_.steady_now() + duration, duration);
  {
    std::lock_guard lock(mutex_);
    sleepers_.push_back(sleeper);
  }
  // Taken out at the end of the sleep, or by `advance` and the counts once the sleep's frame is gone.
  boost::system::error_code error;
  // A zero or negative duration does not wait for `advance`; it counts as due at once.
  if (duration.count() > 0) {
    co_await sleeper->timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, error));
  } else {
    sleeper->due = true;
  }
  {
    std::lock_guard lock(mutex_);
    // Removes this sleep's entry and also those whose coroutine frames were destroyed before they
    // could remove their own.
    sleepers_.remove_if([&](const std::weak_ptr<Sleeper>& entry) {
      const std::shared_ptr<Sleeper> live = entry.lock();
      return !live || live == sleeper;
    });
  }
  // Not due means that something other than `advance` ended the wait, so the error goes on to the
  // caller.
  if (!sleeper->due) {
    throw boost::system::system_error(error);
  }
}

void ManualTimers::advance(std::chrono::milliseconds step) {
  clock_.advance(step);
  const auto now = clock_.steady_now();
  std::lock_guard lock(mutex_);
  for (const std::shared_ptr<Sleeper>& sleeper : live_sleepers()) {
    // With a 250 ms sleep, `advance` by 100 ms leaves it waiting and a further 150 ms reaches the
    // deadline. The exchange lets only one call post the cancel.
    if (sleeper->deadline <= now && !sleeper->due.exchange(true)) {
      // A timer must not be used from two threads at once, so the cancel runs on its own executor.
      // The captured pointer keeps the sleeper alive until then.
      boost::asio::post(sleeper->timer.get_executor(), [sleeper] { sleeper->timer.cancel(); });
    }
  }
}

std::vector<std::shared_ptr<ManualTimers::Sleeper>> ManualTimers::live_sleepers() const {
  std::vector<std::shared_ptr<Sleeper>> live;
  for (const auto& entry : sleepers_) {
    if (auto sleeper = entry.lock()) {
      live.push_back(std::move(sleeper));
    }
  }
  return live;
}

std::size_t ManualTimers::pending() const {
  std::lock_guard lock(mutex_);
  std::size_t waiting = 0;
  for (const auto& sleeper : live_sleepers()) {
    // A sleep marked due no longer counts, even if its coroutine has not resumed yet.
    waiting += sleeper->due ? 0 : 1;
  }
  return waiting;
}

std::size_t ManualTimers::pending_for(std::chrono::milliseconds duration) const {
  std::lock_guard lock(mutex_);
  std::size_t waiting = 0;
  for (const auto& sleeper : live_sleepers()) {
    waiting += !sleeper->due && sleeper->duration == duration ? 1 : 0;
  }
  return waiting;
}

}  // namespace talvoro::testing
