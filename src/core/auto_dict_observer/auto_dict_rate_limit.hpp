#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

#include "common/clock.hpp"

namespace talvoro::core {

// At most `max` learned entries per rolling 60 seconds. Shared by the runtime and its auto-dictionary
// workers behind one mutex held by the caller.
class AutoDictRateLimit {
 public:
  // The runtime allows three.
  static constexpr std::size_t kRuntimeMax = 3;

  explicit AutoDictRateLimit(std::size_t max = kRuntimeMax, const common::Clock& clock = common::system_clock());

  // True when a write may go ahead, which then counts against the window.
  bool check_and_record();

 private:
  std::size_t max_;
  const common::Clock& clock_;
  std::vector<std::chrono::steady_clock::time_point> stamps_;
};

}  // namespace talvoro::core
