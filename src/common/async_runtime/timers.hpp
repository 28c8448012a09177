#pragma once

// Sleeps of the runtime's timers and deadlines. Code that waits takes a `Timers&`, so tests drive the
// waits with a manual clock instead of sleeping. A sleep ends early by cancellation (the task's
// `abort()`), with a `boost::system::system_error` of `operation_aborted`.

#include <chrono>

#include <boost/asio/awaitable.hpp>

namespace talvoro::common {

class Timers {
 public:
  virtual ~Timers() = default;
  virtual boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) = 0;
};

// Real waits on `steady_timer`, on the executor of the awaiting coroutine.
Timers& steady_timers();

}  // namespace talvoro::common
