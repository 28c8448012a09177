#pragma once

// A value that is only reachable through its lock, and a lock that remembers a holder that left by an
// exception. Such a holder may have stopped half-way through a change (a transaction begun and not
// ended, a record partly updated), so every later `lock()` or `read()` refuses with an error text
// instead of handing out the value. Shared (reading) holders never poison the lock.
//
//   Guarded<Connection> conn(...);
//   auto guard = conn.lock();
//   if (!guard) return std::unexpected(fmt::format("数据库锁定失败: {}", guard.error()));
//   (*guard)->execute(...);

#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace talvoro::common {

inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

template <typename T, typename Mutex = std::mutex>
class Guarded {
 public:
  // Exclusive access; poisons the lock when destroyed during stack unwinding.
  class WriteGuard {
   public:
    WriteGuard(WriteGuard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_start_(other.exceptions_at_start_) {}
    WriteGuard& operator=(WriteGuard&&) = delete;
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;

    ~WriteGuard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_at_start_) {
        owner_->poisoned_.store(true, std::memory_order_release);
      }
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    WriteGuard(Guarded& owner, std::unique_lock<Mutex> lock)
        : owner_(&owner), lock_(std::move(lock)), exceptions_at_start_(std::uncaught_exceptions()) {}

    Guarded* owner_;
    std::unique_lock<Mutex> lock_;
    int exceptions_at_start_;
  };

  // Shared access, for reader-writer mutexes.
  class ReadGuard {
   public:
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }

   private:
    friend class Guarded;
    ReadGuard(const T& value, std::shared_lock<Mutex> lock) : value_(&value), lock_(std::move(lock)) {}

    const T* value_;
    std::shared_lock<Mutex> lock_;
  };

  template <typename... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  std::expected<WriteGuard, std::string> lock() {
    std::unique_lock<Mutex> lock(mutex_);
    if (poisoned_.load(std::memory_order_acquire)) {
      return std::unexpected(std::string(kPoisonedLockText));
    }
    return WriteGuard(*this, std::move(lock));
  }

  std::expected<ReadGuard, std::string> read() const
    requires requires(Mutex& m) { m.lock_shared(); }
  {
    std::shared_lock<Mutex> lock(mutex_);
    if (poisoned_.load(std::memory_order_acquire)) {
      return std::unexpected(std::string(kPoisonedLockText));
    }
    return ReadGuard(value_, std::move(lock));
  }

  bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }

  // Exclusive access when the lock is free at once, poisoned or not (see `is_poisoned`); none when
  // another holder has it. For the one caller that must never wait and must go on after a failure.
  std::optional<WriteGuard> try_lock_ignoring_poison() {
    std::unique_lock<Mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
      return std::nullopt;
    }
    return WriteGuard(*this, std::move(lock));
  }

 private:
  mutable Mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace talvoro::common
