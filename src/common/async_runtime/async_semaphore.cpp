/*
 * Counts free permits under one mutex and keeps a queue of waiters for when none is left. An
 * acquire either takes a permit at once or queues a grant and suspends on it; a release, a close
 * or an expiry task ends that grant. Whoever takes a waiter out of the queue does so under the
 * mutex, so a release and a time-out can't both settle it.
 */
#include "common/async_runtime/async_semaphore.hpp"

#include <algorithm>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "common/async_runtime/spawn.hpp"

namespace talvoro::common {
namespace {

using GrantResult = std::expected<void, AcquireError>;

GrantResult refused(AcquireError why) { return GrantResult(std::unexpect, why); }

}  // namespace

AsyncSemaphore::Permit& AsyncSemaphore::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::move(other.owner_);
  }
  return *this;
}

AsyncSemaphore::Permit::~Permit() { release(); }

void AsyncSemaphore::Permit::release() {
  // Emptying `owner_` first makes a second release do nothing, and the local pointer keeps the
  // semaphore alive until `release_one` has unlocked its mutex.
  if (auto owner = std::exchange(owner_, nullptr)) {
    owner->release_one();
  }
}

std::shared_ptr<AsyncSemaphore> AsyncSemaphore::create(std::size_t permits) {
  return std::shared_ptr<AsyncSemaphore>(new AsyncSemaphore(permits));
}

boost::asio::awaitable<std::expected<AsyncSemaphore::Permit, AcquireError>> AsyncSemaphore::acquire_for(
    Timers& timers, std::chrono::milliseconds limit) {
  return acquire_within(Deadline{timers, limit});
}

boost::asio::awaitable<std::expected<AsyncSemaphore::Permit, AcquireError>> AsyncSemaphore::acquire() {
  return acquire_within(std::nullopt);
}

boost::asio::awaitable<std::expected<AsyncSemaphore::Permit, AcquireError>> AsyncSemaphore::acquire_within(
    std::optional<Deadline> deadline) {
  auto grant = std::make_shared<Grant>();
  std::uint64_t id = 0;
  {
    // The checks and the queueing share one lock, so no release can slip in between and leave this
    // waiter asleep beside a free permit. A free permit is taken whatever the limit, even zero.
    std::lock_guard lock(mutex_);
    if (closed_) {
      co_return std::unexpected(AcquireError::Closed);
    }
    if (available_ > 0) {
      --available_;
      co_return Permit(shared_from_this());
    }
    id = next_waiter_id_++;
    waiters_.push_back(Waiter{id, grant});
  }
  std::optional<JoinHandle<void>> timer;
  if (deadline) {
    timer = spawn_task(co_await boost::asio::this_coro::executor,
                       expire_waiter(shared_from_this(), id, deadline->timers, deadline->limit));
  }
  auto outcome = co_await JoinHandle<std::expected<void, AcquireError>>(grant).join();
  if (timer) {
    timer->abort();
  }
  // A grant always carries a value: only `release_one`, `close` and the expiry finish it.
  if (!outcome || !*outcome) {
    co_return std::unexpected(outcome ? outcome->error() : AcquireError::Closed);
  }
  co_return Permit(shared_from_this());
}

boost::asio::awaitable<void> AsyncSemaphore::expire_waiter(std::shared_ptr<AsyncSemaphore> self, std::uint64_t id,
                                                           Timers& timers, std::chrono::milliseconds limit) {
  co_await timers.sleep_for(limit);
  std::lock_guard lock(self->mutex_);
  // Still waiting means no permit was handed over: the waiter leaves the queue with a time-out. One
  // that was served in the meantime is gone from the queue and keeps its permit.
  const auto found = std::ranges::find(self->waiters_, id, &Waiter::id);
  if (found != self->waiters_.end()) {
    auto grant = found->grant;
    self->waiters_.erase(found);
    // `finish` posts the waiter's resumption instead of running it here, so the coroutine does not
    // resume inside this lock.
    grant->finish(refused(AcquireError::Timeout));
  }
}

void AsyncSemaphore::release_one() {
  std::lock_guard lock(mutex_);
  // The permit passes straight to the oldest waiter without touching `available_`, so a newcomer
  // can't overtake the queue. With one permit held and B waiting, the release leaves the count at
  // 0 and B owns the permit; B's own release, with nobody waiting, makes it 1.
  if (!waiters_.empty() && !closed_) {
    auto waiter = std::move(waiters_.front());
    waiters_.pop_front();
    waiter.grant->finish(GrantResult());
    return;
  }
  ++available_;
}

void AsyncSemaphore::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (auto& waiter : waiters_) {
    waiter.grant->finish(refused(AcquireError::Closed));
  }
  waiters_.clear();
}

std::size_t AsyncSemaphore::available() const {
  std::lock_guard lock(mutex_);
  return available_;
}

}  // namespace talvoro::common
