/*
 * Hands closures from any thread to the one in `run`, with an empty queue entry as the stop mark,
 * so that work posted earlier finishes first.
 */
#include "framework/main_thread_queue.hpp"

namespace talvoro::framework {

bool MainThreadQueue::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (ended_) {
      return false;
    }
    jobs_.emplace_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

void MainThreadQueue::stop() {
  {
    std::lock_guard lock(mutex_);
    if (ended_) {
      return;
    }
    jobs_.emplace_back(std::nullopt);
    stop_asked_ = true;
  }
  wake_.notify_one();
}

bool MainThreadQueue::stop_asked() const {
  std::lock_guard lock(mutex_);
  return stop_asked_;
}

void MainThreadQueue::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return !jobs_.empty(); });
    std::optional<Job> job = std::move(jobs_.front());
    jobs_.pop_front();
    // Jobs queued behind the stop mark are dropped unrun, although `post` returned true for them.
    if (!job) {
      ended_ = true;
      jobs_.clear();
      return;
    }
    // Unlocked while the job runs, so it can itself call `post` or `stop`.
    lock.unlock();
    (*job)();
    job.reset();  // the closure's captures die on the main thread, outside the lock
    lock.lock();
  }
}

bool MainThreadQueue::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

}  // namespace talvoro::framework
