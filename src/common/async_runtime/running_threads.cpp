/*
 * Runs bodies on threads and counts those not yet returned, so that a timed wait on the count can
 * precede joins that have no time limit of their own.
 */
#include "common/async_runtime/running_threads.hpp"

#include <utility>

namespace talvoro::common {

RunningThreads::~RunningThreads() { join_all(); }

void RunningThreads::start(std::function<void()> body) {
  {
    std::lock_guard lock(mutex_);
    // Counted before the thread exists, so a quick body can't take the count below zero; a failed
    // start takes it back.
    ++running_;
  }
  const auto returned = [this] {
    {
      std::lock_guard lock(mutex_);
      --running_;
    }
    returned_.notify_all();
  };
  try {
    threads_.emplace_back([returned, body = std::move(body)] {
      body();
      returned();
    });
  } catch (...) {
    returned();
    throw;
  }
}

std::size_t RunningThreads::join_within(std::chrono::milliseconds limit) {
  {
    std::unique_lock lock(mutex_);
    if (!returned_.wait_for(lock, limit, [this] { return running_ == 0; })) {
      return running_;
    }
  }
  join_all();
  return 0;
}

void RunningThreads::join_all() {
  for (auto& thread : threads_) {
    if (thread.joinable()) {
      thread.join();
    }
  }
  threads_.clear();
}

}  // namespace talvoro::common
