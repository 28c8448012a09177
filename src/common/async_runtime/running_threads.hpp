#pragma once

// The threads that run the asynchronous runtime's contexts, with a join that gives up after a limit. A
// thread still inside a job when the limit comes keeps running; the group then waits for it only when
// destroyed, since what the job uses must outlive it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace talvoro::common {

class RunningThreads {
 public:
  RunningThreads() = default;
  // Joins every thread, however long that takes.
  ~RunningThreads();
  RunningThreads(const RunningThreads&) = delete;
  RunningThreads& operator=(const RunningThreads&) = delete;

  void start(std::function<void()> body);

  // Waits at most `limit` for every thread to return and joins them; answers how many still run (none
  // is joined then).
  std::size_t join_within(std::chrono::milliseconds limit);
  // Waits for every thread, however long that takes.
  void join_all();

 private:
  std::mutex mutex_;
  std::condition_variable returned_;
  std::size_t running_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace talvoro::common
