#pragma once

// A counting semaphore for coroutines whose acquire gives up after a time limit. A permit is a
// move-only value that goes back to the semaphore when it is dropped, on whatever thread drops it,
// so it can travel with a blocking job and be released when that job ends.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "common/async_runtime/join_handle.hpp"
#include "common/async_runtime/timers.hpp"

namespace talvoro::common {

enum class AcquireError : std::uint8_t { Timeout, Closed };

class AsyncSemaphore : public std::enable_shared_from_this<AsyncSemaphore> {
 public:
  class Permit {
   public:
    Permit() = default;
    Permit(Permit&& other) noexcept = default;
    Permit& operator=(Permit&& other) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit();

    bool held() const { return owner_ != nullptr; }

   private:
    friend class AsyncSemaphore;
    explicit Permit(std::shared_ptr<AsyncSemaphore> owner) : owner_(std::move(owner)) {}
    void release();

    std::shared_ptr<AsyncSemaphore> owner_;
  };

  static std::shared_ptr<AsyncSemaphore> create(std::size_t permits);

  // A permit at once when one is free; otherwise the first to be released within `limit`, waiters
  // served in arrival order. Fails with Timeout, or Closed once `close` was called.
  boost::asio::awaitable<std::expected<Permit, AcquireError>> acquire_for(Timers& timers,
                                                                          std::chrono::milliseconds limit);
  // As `acquire_for`, waiting as long as it takes: fails only with Closed.
  boost::asio::awaitable<std::expected<Permit, AcquireError>> acquire();

  // Refuses every waiting and later acquire; permits already held stay valid.
  void close();

  std::size_t available() const;

 private:
  using Grant = join_detail::TaskState<std::expected<void, AcquireError>>;
  struct Waiter {
    std::uint64_t id;
    std::shared_ptr<Grant> grant;
  };

  explicit AsyncSemaphore(std::size_t permits) : available_(permits) {}
  struct Deadline {
    Timers& timers;
    std::chrono::milliseconds limit;
  };
  boost::asio::awaitable<std::expected<Permit, AcquireError>> acquire_within(std::optional<Deadline> deadline);
  static boost::asio::awaitable<void> expire_waiter(std::shared_ptr<AsyncSemaphore> self, std::uint64_t id,
                                                    Timers& timers, std::chrono::milliseconds limit);
  void release_one();

  mutable std::mutex mutex_;
  std::size_t available_;
  bool closed_ = false;
  std::uint64_t next_waiter_id_ = 0;
  std::deque<Waiter> waiters_;
};

}  // namespace talvoro::common
