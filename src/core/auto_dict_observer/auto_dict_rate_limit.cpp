/*
 * Limits writes by keeping a time stamp for each one allowed; a refused attempt leaves no stamp,
 * so retrying does not prolong the wait.
 */
#include "core/auto_dict_observer/auto_dict_rate_limit.hpp"

#include <algorithm>

namespace talvoro::core {
namespace {

constexpr std::chrono::seconds kWindow{60};

}  // namespace

AutoDictRateLimit::AutoDictRateLimit(std::size_t max, const common::Clock& clock) : max_(max), clock_(clock) {}

bool AutoDictRateLimit::check_and_record() {
  const auto now = clock_.steady_now();
  // A stamp exactly 60 s old no longer counts.
  std::erase_if(stamps_, [&](auto stamp) { return stamp <= now - kWindow; });
  // With a limit of 3 and stamps at 0, 10 and 20 s, a call at 59 s is refused and one at 60 s
  // passes.
  if (stamps_.size() >= max_) {
    return false;
  }
  stamps_.push_back(now);
  return true;
}

}  // namespace talvoro::core
