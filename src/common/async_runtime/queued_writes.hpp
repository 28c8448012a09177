#pragma once

// The writes waiting on the asynchronous runtime's serial lane, so that its shutdown knows how many it
// drops when it stops the blocking pool under them. The lane's executor wraps every job it is given (see
// `CountedExecutor`), so a write counts whoever posts it. A write queued after that count goes to a
// stopped pool too, and is logged as dropped when it comes.

#include <cstddef>
#include <mutex>
#include <type_traits>
#include <utility>

namespace talvoro::common {

class QueuedWrites;

// Held by a write while it waits in the lane's queue: it counts as waiting until it starts, or until it
// goes unrun (aborted, or destroyed with the stopped pool).
class QueuedWrite {
 public:
  explicit QueuedWrite(QueuedWrites* writes) : writes_(writes) {}
  QueuedWrite(QueuedWrite&& other) noexcept : writes_(std::exchange(other.writes_, nullptr)) {}
  QueuedWrite& operator=(QueuedWrite&&) = delete;
  ~QueuedWrite() { leave(); }

  void leave();

 private:
  QueuedWrites* writes_;
};

class QueuedWrites {
 public:
  // `function` counted as a write waiting from now until it starts, or until it goes unrun.
  template <typename Function>
  auto wrap(Function&& function) {
    return [queued = add(), job = std::decay_t<Function>(std::forward<Function>(function))]() mutable {
      queued.leave();
      job();
    };
  }
  // A write about to be queued; one queued once the count is closed is logged as dropped.
  QueuedWrite add();
  // The writes queued that have neither started nor gone; from now on each new one is dropped.
  std::size_t close();

 private:
  friend class QueuedWrite;
  void left();

  std::mutex mutex_;
  std::size_t waiting_ = 0;
  bool closed_ = false;
};

}  // namespace talvoro::common
