/*
 * Holds a wall time, a steady time and a UTC offset under one mutex and returns them unchanged
 * until a setter moves them.
 */
#include "support/manual_clock.hpp"

namespace talvoro::testing {

// The steady line starts one hour after its epoch, whatever `start` is.
ManualClock::ManualClock(std::chrono::system_clock::time_point start, std::chrono::seconds utc_offset)
    : wall_(start), steady_(std::chrono::steady_clock::time_point{} + std::chrono::hours{1}), utc_offset_(utc_offset) {}

std::chrono::system_clock::time_point ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

std::chrono::steady_clock::time_point ManualClock::steady_now() const {
  std::lock_guard lock(mutex_);
  return steady_;
}

// The time asked about is ignored: one offset holds for all times.
std::chrono::seconds ManualClock::utc_offset_at(std::chrono::system_clock::time_point) const {
  std::lock_guard lock(mutex_);
  return utc_offset_;
}

void ManualClock::advance(std::chrono::nanoseconds step) {
  std::lock_guard lock(mutex_);
  wall_ += step;
  steady_ += step;
}

void ManualClock::set_utc_offset(std::chrono::seconds offset) {
  std::lock_guard lock(mutex_);
  utc_offset_ = offset;
}

}  // namespace talvoro::testing
