/*
 * Runs a start function on a detached thread and lets callers wait for its outcome until a
 * deadline. The object and the thread share one heap block, so either may go first, and its mutex
 * settles which of them calls stop.
 */
#include "platform/audio_input/background_start.hpp"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/thread_name.hpp"

namespace talvoro::platform::audio_input {

struct BackgroundStart::Shared {
  std::function<bool()> start;
  std::function<void()> stop;
  std::mutex mutex;
  std::condition_variable ended;
  StartState state = StartState::Running;
  bool abandoned = false;

  void run() {
    const bool succeeded = start();
    bool stop_now = false;
    {
      std::lock_guard lock(mutex);
      state = succeeded ? StartState::Succeeded : StartState::Failed;
      // Read under the same lock as the destructor's write to abandoned, so exactly one side stops
      // a successful start.
      stop_now = succeeded && abandoned;
    }
    ended.notify_all();
    if (stop_now) {
      stop();
    }
  }
};

BackgroundStart::BackgroundStart(std::function<bool()> start, std::function<void()> stop,
                                 std::chrono::milliseconds limit)
    : shared_(std::make_shared<Shared>()), deadline_(std::chrono::steady_clock::now() + limit) {
  shared_->start = std::move(start);
  shared_->stop = std::move(stop);
  try {
    // Captures the block, not this, because the object may be gone before start returns.
    std::thread([shared = shared_] {
      common::set_current_thread_name("audio-start");
      shared->run();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: start here, as a caller would have without one.
    shared_->run();
  }
}

BackgroundStart::~BackgroundStart() {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->state == StartState::Running) {
      shared_->abandoned = true;  // the start's thread stops what it started
      return;
    }
    if (shared_->state == StartState::Failed) {
      return;
    }
  }
  shared_->stop();
}

StartState BackgroundStart::state() const {
  std::unique_lock lock(shared_->mutex);
  // The deadline counts from construction: with a limit of 5000 ms, a call 2 s in waits about 3 s
  // at most.
  shared_->ended.wait_until(lock, deadline_, [&] { return shared_->state != StartState::Running; });
  return shared_->state;
}

}  // namespace talvoro::platform::audio_input
