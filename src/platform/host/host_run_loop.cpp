/*
 * Keeps queued work and timers behind one mutex and hands them out singly through
 * `take_ready_locked`, which both ways of running share. Items run with the mutex released, so
 * they may queue work or change timers on the same loop. New work, a new timer or a stop request
 * signals `changed_` to wake a blocked `run`.
 */
#include "platform/host/host_run_loop.hpp"

#include <algorithm>

namespace talvoro::platform {

void HostRunLoop::perform(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    work_.push_back(std::move(work));
  }
  changed_.notify_all();
}

HostRunLoopTimer HostRunLoop::add_timer(std::chrono::steady_clock::time_point fire_at, std::function<void()> work) {
  HostRunLoopTimer id = 0;
  {
    std::lock_guard lock(mutex_);
    id = next_timer_++;
    timers_.emplace(std::pair{fire_at, id}, std::move(work));
  }
  changed_.notify_all();
  return id;
}

void HostRunLoop::remove_timer(HostRunLoopTimer timer) {
  std::lock_guard lock(mutex_);
  std::erase_if(timers_, [timer](const auto& entry) { return entry.first.second == timer; });
}

std::size_t HostRunLoop::timers() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

std::size_t HostRunLoop::queued() const {
  std::lock_guard lock(mutex_);
  return work_.size();
}

std::function<void()> HostRunLoop::take_ready_locked() {
  if (!work_.empty()) {
    auto work = std::move(work_.front());
    work_.pop_front();
    return work;
  }
  // The map is ordered by fire time, so checking the first entry is enough; a timer due exactly
  // now is ready.
  if (!timers_.empty() && timers_.begin()->first.first <= clock_.steady_now()) {
    auto work = std::move(timers_.begin()->second);
    timers_.erase(timers_.begin());
    return work;
  }
  return {};
}

std::size_t HostRunLoop::run_pending() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      work = take_ready_locked();
    }
    if (!work) {
      return ran;
    }
    // Work queued by this item is picked up in the same call and counted too.
    work();
    ++ran;
  }
}

void HostRunLoop::run() {
  std::unique_lock lock(mutex_);
  running_ = true;
  // A stop is noticed between items, and whatever is still queued then stays queued.
  while (!stop_requested_) {
    if (auto work = take_ready_locked()) {
      lock.unlock();
      work();
      lock.lock();
      continue;
    }
    if (timers_.empty()) {
      changed_.wait(lock);
    } else {
      const auto wait = timers_.begin()->first.first - clock_.steady_now();
      // A timer that has come due since the check gives a negative wait, raised here to zero.
      changed_.wait_for(lock, std::max(wait, std::chrono::steady_clock::duration{}));
    }
  }
  running_ = false;
  stop_requested_ = false;
}

void HostRunLoop::stop() {
  {
    std::lock_guard lock(mutex_);
    stop_requested_ = true;
  }
  changed_.notify_all();
}

bool HostRunLoop::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

}  // namespace talvoro::platform
