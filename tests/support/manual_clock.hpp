#pragma once

#include <chrono>
#include <mutex>

#include "common/clock.hpp"

namespace talvoro::testing {

// A clock that only moves when a test says so. Both time lines advance together.
class ManualClock final : public common::Clock {
 public:
  explicit ManualClock(std::chrono::system_clock::time_point start = std::chrono::system_clock::time_point{},
                       std::chrono::seconds utc_offset = std::chrono::seconds{0});

  std::chrono::system_clock::time_point now() const override;
  std::chrono::steady_clock::time_point steady_now() const override;
  std::chrono::seconds utc_offset_at(std::chrono::system_clock::time_point at) const override;

  // Any step down to a nanosecond, so that durations can fall between two whole milliseconds.
  void advance(std::chrono::nanoseconds step);
  void set_utc_offset(std::chrono::seconds offset);

 private:
  mutable std::mutex mutex_;
  std::chrono::system_clock::time_point wall_;
  std::chrono::steady_clock::time_point steady_;
  std::chrono::seconds utc_offset_;
};

}  // namespace talvoro::testing
