#include "framework/line_budget.hpp"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

namespace talvoro::framework {

// Held by the budget and by every room taken from it, so that a room may go after its budget.
struct LineBudget::Room::Shared {
  explicit Shared(std::size_t bytes) : total(bytes) {}

  const std::size_t total;
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t held = 0;
  std::uint64_t next_ticket = 0;  // the turn of the next one to ask
  std::uint64_t serving = 0;      // the turn that may take room now
  std::size_t waiting = 0;
  bool stopped = false;
};

LineBudget::Room::Room(Room&& other) noexcept
    : shared_(std::move(other.shared_)), bytes_(std::exchange(other.bytes_, 0)) {}

LineBudget::Room& LineBudget::Room::operator=(Room&& other) noexcept {
  if (this != &other) {
    give_back();
    shared_ = std::move(other.shared_);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void LineBudget::Room::give_back() {
  if (!shared_) {
    return;
  }
  {
    std::lock_guard lock(shared_->mutex);
    shared_->held -= bytes_;
    shared_->changed.notify_all();
  }
  shared_.reset();
  bytes_ = 0;
}

LineBudget::LineBudget(std::size_t bytes) : shared_(std::make_shared<Room::Shared>(bytes)) {}

LineBudget::~LineBudget() { stop(); }

std::optional<LineBudget::Room> LineBudget::take(std::size_t bytes) {
  // Its own share of the state: a waiter the budget's end wakes may return after the budget is gone.
  const std::shared_ptr<Room::Shared> shared = shared_;
  std::unique_lock lock(shared->mutex);
  if (bytes > shared->total || shared->stopped) {
    return std::nullopt;
  }
  const std::uint64_t ticket = shared->next_ticket++;
  ++shared->waiting;
  shared->changed.wait(lock, [&] {
    return shared->stopped || (shared->serving == ticket && shared->held + bytes <= shared->total);
  });
  --shared->waiting;
  if (shared->stopped) {
    return std::nullopt;
  }
  shared->held += bytes;
  ++shared->serving;
  shared->changed.notify_all();  // the next in turn may fit too
  return Room(shared, bytes);
}

void LineBudget::stop() {
  std::lock_guard lock(shared_->mutex);
  shared_->stopped = true;
  shared_->changed.notify_all();
}

LineBudget::Usage LineBudget::usage() const {
  std::lock_guard lock(shared_->mutex);
  return Usage{.held_bytes = shared_->held, .waiting = shared_->waiting};
}

}  // namespace talvoro::framework
