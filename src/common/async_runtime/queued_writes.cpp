/*
 * Keeps the number of waiting writes under a mutex: `add` raises it, and each token lowers it
 * once, when its job starts or is destroyed unrun.
 */
#include "common/async_runtime/queued_writes.hpp"

#include "common/log.hpp"

namespace talvoro::common {

void QueuedWrite::leave() {
  // The exchange clears the pointer, so the destructor after an explicit `leave` does not count
  // down twice.
  if (QueuedWrites* writes = std::exchange(writes_, nullptr)) {
    writes->left();
  }
}

QueuedWrite QueuedWrites::add() {
  {
    std::lock_guard lock(mutex_);
    if (!closed_) {
      ++waiting_;
      return QueuedWrite(this);
    }
  }
  log::line("[runtime] serial lane write queued after shutdown; dropped");
  return QueuedWrite(nullptr);
}

std::size_t QueuedWrites::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  return waiting_;
}

void QueuedWrites::left() {
  std::lock_guard lock(mutex_);
  --waiting_;
}

}  // namespace talvoro::common
