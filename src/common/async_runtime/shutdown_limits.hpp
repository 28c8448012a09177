#pragma once

// How long the asynchronous runtime's shutdown waits at most, apart from its heavy header so that the
// stop's budget can add them up: for the serial lane's queued writes, and for the threads of the
// contexts and, once more, of the blocking pool to return from their current job. The joins also get
// whatever the drain left unused, the pool's keeping its own `thread_join` at the end: a context thread
// still inside a handler is waited for before the pool stops, so that the lane still runs the write the
// handler queues as it returns, and the shutdown gives up on a thread only once `total()` has passed.

#include <chrono>

namespace talvoro::common {

struct RuntimeShutdownLimits {
  std::chrono::milliseconds serial_drain{1250};
  std::chrono::milliseconds thread_join{150};

  // The longest the shutdown can take: the drain and its two joins.
  constexpr std::chrono::milliseconds total() const { return serial_drain + 2 * thread_join; }
};

}  // namespace talvoro::common
