#pragma once

// What is left of a deadline on the monotonic clock, for a wait that several steps share (a connect,
// a write and the answer's read under one bound).

#include <algorithm>
#include <chrono>

namespace talvoro::common {

// Whole milliseconds left until `until`, rounded up so that a wait given them does not end before it;
// none once it has passed.
inline std::chrono::milliseconds time_left_until(std::chrono::steady_clock::time_point until) {
  return std::max(std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()),
                  std::chrono::milliseconds(0));
}

}  // namespace talvoro::common
