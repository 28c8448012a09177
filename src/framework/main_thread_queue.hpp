#pragma once

// The closures that must run on the main thread (window changes, page calls, handlers of the desktop's
// events), run one at a time in the order they were posted, by the thread that runs the event loop.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace talvoro::framework {

class MainThreadQueue {
 public:
  using Job = std::function<void()>;

  // False once the loop has ended: the job is dropped.
  bool post(Job job);
  // Runs jobs on the calling thread until `stop`; jobs posted before the stop still run.
  void run();
  void stop();
  // True once `stop` was called, also before `run` began.
  bool stop_asked() const;
  bool ended() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::optional<Job>> jobs_;  // an empty entry marks the stop
  bool stop_asked_ = false;
  bool ended_ = false;
};

}  // namespace talvoro::framework
