#pragma once

// The threads of the asynchronous runtime's blocking pool that are inside a job, so that its shutdown
// tells a thread still running a job (given up on, and named) from one that is idle and only slow to
// wake (joined), and from one still on its way into a job it took before the count closed (given up on,
// its job dropped and named). The pool's executor wraps every job it is given (see `CountedExecutor`).

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <type_traits>
#include <utility>

namespace talvoro::testing {
class BlockingPoolSeam;
}  // namespace talvoro::testing

namespace talvoro::common {

class RunningJobs {
 public:
  // `function` run as a job of this pool: it counts while it runs, and once the count is closed it no
  // longer starts (it goes unrun, as a job dropped from the stopped pool's queue, and counts as dropped).
  template <typename Function>
  auto wrap(Function&& function) {
    return [this, job = std::decay_t<Function>(std::forward<Function>(function))]() mutable {
      const Inside inside(*this);
      if (!inside.admitted()) {
        return;
      }
      // Destroyed within the count too: what a job holds may take its time to go.
      auto running = std::move(job);
      running();
    };
  }

  // How many threads are inside a job. When none is, the count closes: no job starts from then on, so
  // a thread still running has only its return left, or the drop of a job it took before the close.
  std::size_t close_unless_running();

  // The jobs a thread took off the queue but that found the count closed, and so never start: those
  // dropped already, and those whose thread is still on its way to the count.
  struct Dropped {
    std::size_t gone = 0;
    std::size_t on_their_way = 0;
    std::size_t total() const { return gone + on_their_way; }
  };
  // All none while the count is open.
  Dropped dropped();

 private:
  friend class testing::BlockingPoolSeam;

  // A thread inside a job; a job run within another on the same thread (a dispatch from inside the pool)
  // adds no thread.
  class Inside {
   public:
    explicit Inside(RunningJobs& jobs);
    ~Inside();
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;

    bool admitted() const { return admitted_; }

   private:
    RunningJobs& jobs_;
    const RunningJobs* outer_;
    bool admitted_ = false;
    bool counted_ = false;
  };

  std::mutex mutex_;
  std::size_t threads_inside_ = 0;
  bool closed_ = false;
  // Threads that have begun a job and wait for the count's lock. Counted before the lock, so that a
  // close that comes meanwhile knows of the job it drops.
  std::atomic<std::size_t> threads_arriving_ = 0;
  std::size_t jobs_dropped_ = 0;
  // Called by a thread that has begun a job, before it waits for the count; tests hold the thread there.
  std::function<void()> before_entering_;
};

}  // namespace talvoro::common
