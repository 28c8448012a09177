#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "common/async_runtime/timers.hpp"
#include "support/manual_clock.hpp"

namespace talvoro::testing {

// Sleeps that end only when the test advances the clock past their deadline (or when their task is
// aborted). The clock's steady time line is the one the deadlines are measured on. Only the sleeping
// coroutine owns its timer: a context destroyed with sleeps still pending takes their timers with it,
// whether these timers outlive it or not.
class ManualTimers final : public common::Timers {
 public:
  explicit ManualTimers(ManualClock& clock) : clock_(clock) {}

  boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) override;

  // Moves the clock and wakes every sleep whose deadline has come.
  void advance(std::chrono::milliseconds step);
  // Sleeps waiting now.
  std::size_t pending() const;
  // Sleeps of exactly `duration` waiting now.
  std::size_t pending_for(std::chrono::milliseconds duration) const;

 private:
  struct Sleeper;

  // The sleepers whose frames still exist; call with the lock held.
  std::vector<std::shared_ptr<Sleeper>> live_sleepers() const;

  ManualClock& clock_;
  mutable std::mutex mutex_;
  std::list<std::weak_ptr<Sleeper>> sleepers_;
};

}  // namespace talvoro::testing
