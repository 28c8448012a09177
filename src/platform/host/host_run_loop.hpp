#pragma once

// A run loop of the desktop model: the thread that owns it runs the work handed to it (event-tap and
// HID callbacks) and its one-shot timers, one item at a time. Two ways to run it: `run` blocks the
// owning thread until `stop` (the key tap's own thread), and `run_pending` runs what is queued and due
// now on the calling thread and returns (tests, with the model's manual clock).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "common/clock.hpp"

namespace talvoro::platform {

using HostRunLoopTimer = std::uint64_t;

class HostRunLoop {
 public:
  explicit HostRunLoop(const common::Clock& clock = common::system_clock()) : clock_(clock) {}
  HostRunLoop(const HostRunLoop&) = delete;
  HostRunLoop& operator=(const HostRunLoop&) = delete;

  // Queues work for the loop's thread; thread-safe.
  void perform(std::function<void()> work);
  // A one-shot timer that fires at `fire_at` on the loop's clock.
  HostRunLoopTimer add_timer(std::chrono::steady_clock::time_point fire_at, std::function<void()> work);
  // Removes a timer that has not fired; nothing for one that has.
  void remove_timer(HostRunLoopTimer timer);
  std::size_t timers() const;
  std::size_t queued() const;

  // Runs queued work and the timers due by the clock, oldest first, until none is left; returns how
  // many items ran.
  std::size_t run_pending();
  // Runs until `stop`, waiting for work or the next timer in between.
  void run();
  void stop();
  bool running() const;

 private:
  // The next item ready now (work first, then due timers in time order); empty when none.
  std::function<void()> take_ready_locked();

  const common::Clock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> work_;
  // Keyed by (fire time, id), so timers of the same instant fire in the order they were added.
  std::map<std::pair<std::chrono::steady_clock::time_point, HostRunLoopTimer>, std::function<void()>> timers_;
  HostRunLoopTimer next_timer_ = 1;
  bool running_ = false;
  bool stop_requested_ = false;
};

}  // namespace talvoro::platform
