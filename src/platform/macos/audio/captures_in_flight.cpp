/*
 * Counts the shares that captures still hold and keeps an end flag that is never cleared, both
 * under one mutex. Waits for the end and for a zero count share one condition variable, so each
 * change notifies all waiters and each waiter tests its own condition again.
 */
#include "platform/macos/audio/captures_in_flight.hpp"

#include <utility>

namespace talvoro::platform::macos {

CapturesInFlight::Hold::Hold(Hold&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}

CapturesInFlight::Hold& CapturesInFlight::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    // The old share goes back first; overwriting the pointer would leave the count too high for
    // good.
    give_up();
    owner_ = std::exchange(other.owner_, nullptr);
  }
  return *this;
}

CapturesInFlight::Hold::~Hold() { give_up(); }

void CapturesInFlight::Hold::give_up() {
  if (owner_ != nullptr) {
    // Clearing the pointer makes a second call, or one on a moved-from share, do nothing.
    std::exchange(owner_, nullptr)->release_one();
  }
}

std::optional<CapturesInFlight::Hold> CapturesInFlight::hold() {
  std::lock_guard lock(mutex_);
  if (ended_) {
    return std::nullopt;
  }
  ++held_;
  return Hold(*this);
}

void CapturesInFlight::end() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

bool CapturesInFlight::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

bool CapturesInFlight::wait_for_end(std::chrono::milliseconds period) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, period, [this] { return ended_; });
}

bool CapturesInFlight::released_by(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  // With a deadline already past this is a plain test of the count.
  return changed_.wait_until(lock, deadline, [this] { return held_ == 0; });
}

void CapturesInFlight::release_one() {
  std::lock_guard lock(mutex_);
  --held_;
  changed_.notify_all();
}

}  // namespace talvoro::platform::macos
