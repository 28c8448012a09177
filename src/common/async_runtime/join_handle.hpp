#pragma once

// The handle of a spawned task. Dropping it detaches the task (it runs on to its end, its result is
// discarded); `abort()` cancels it: a coroutine task gets a cancellation at its current wait, a blocking
// job that has not started yet never starts (a running one finishes, its result is discarded).
// `join()` waits for the outcome: the value, or why there is none (aborted or panicked, with its text).
// A task that never ends because its context stopped (its frame destroyed mid-way, a job dropped from
// the pool's queue unrun) ends as aborted, so that its joiner is let go as well.
// `wait_for()` blocks a thread outside the runtime until the task has ended, for at most a limit: the
// shutdown waits so for the tasks it stops.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace talvoro::common {

inline constexpr std::string_view kTaskAbortedText = "task aborted";

// Why a task gave no value, for callers that act on it; the text is for people.
enum class TaskFailureKind : std::uint8_t {
  Aborted,   // cancelled, or dropped before it started: "task aborted"
  Panicked,  // ended with an exception: "task panicked: {what}"
};

struct TaskFailure {
  TaskFailureKind kind;
  std::string text;

  static TaskFailure aborted() { return TaskFailure{TaskFailureKind::Aborted, std::string(kTaskAbortedText)}; }
  bool operator==(const TaskFailure&) const = default;
};

// A cancellation's `operation_aborted` is an abort; any other exception a panic.
TaskFailure describe_task_failure(const std::exception_ptr& failure);

template <typename T>
using TaskOutcome = std::expected<T, TaskFailure>;

namespace join_detail {

template <typename T>
class TaskState {
 public:
  using Outcome = TaskOutcome<T>;
  using Handler = boost::asio::any_completion_handler<void(Outcome)>;

  // How the owner asks the task to stop; set once by the spawner before the task can finish.
  void set_abort(std::function<void()> abort) { abort_ = std::move(abort); }

  void finish(Outcome outcome) {
    std::unique_lock lock(mutex_);
    if (outcome_) {
      return;
    }
    outcome_ = std::move(outcome);
    finished_.notify_all();
    if (!waiter_) {
      return;
    }
    auto waiter = std::exchange(waiter_, std::nullopt);
    lock.unlock();
    deliver(std::move(*waiter), *outcome_);
  }

  void abort() const {
    if (abort_) {
      abort_();
    }
  }

  bool is_finished() const {
    std::lock_guard lock(mutex_);
    return outcome_.has_value();
  }

  bool wait_for(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return finished_.wait_for(lock, limit, [this] { return outcome_.has_value(); });
  }

  template <typename CompletionHandler>
  void start_join(CompletionHandler handler) {
    boost::asio::any_io_executor executor = boost::asio::get_associated_executor(handler);
    Waiter waiter{Handler(std::move(handler)), std::move(executor)};
    std::unique_lock lock(mutex_);
    if (outcome_) {
      lock.unlock();
      deliver(std::move(waiter), *outcome_);
      return;
    }
    waiter_ = std::move(waiter);
  }

 private:
  struct Waiter {
    Handler handler;
    boost::asio::any_io_executor executor;
  };

  static void deliver(Waiter waiter, Outcome outcome) {
    boost::asio::post(waiter.executor, [handler = std::move(waiter.handler), outcome = std::move(outcome)]() mutable {
      std::move(handler)(std::move(outcome));
    });
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable finished_;
  std::optional<Outcome> outcome_;
  std::optional<Waiter> waiter_;
  std::function<void()> abort_;
};

// Whoever is to end a task's state holds it through this: the first outcome handed on counts, and
// going without having handed one on (the handler or frame holding it destroyed with a stopped context,
// a job dropped unrun) ends the state as aborted. A state left unended would keep its waiter for ever,
// and the waiter's frames own the state through their handle: a cycle nothing would free.
template <typename T>
class TaskFinisher {
 public:
  explicit TaskFinisher(std::shared_ptr<TaskState<T>> state) : state_(std::move(state)) {}
  TaskFinisher(TaskFinisher&& other) noexcept = default;
  TaskFinisher& operator=(TaskFinisher&&) = delete;
  ~TaskFinisher() {
    if (state_) {
      state_->finish(std::unexpected(TaskFailure::aborted()));
    }
  }

  void finish(TaskOutcome<T> outcome) {
    if (auto state = std::exchange(state_, nullptr)) {
      state->finish(std::move(outcome));
    }
  }

 private:
  std::shared_ptr<TaskState<T>> state_;
};

}  // namespace join_detail

template <typename T>
class JoinHandle {
 public:
  explicit JoinHandle(std::shared_ptr<join_detail::TaskState<T>> state) : state_(std::move(state)) {}

  void abort() const { state_->abort(); }
  bool is_finished() const { return state_->is_finished(); }
  // True when the task ended within `limit`. Never call it on the thread the task runs on.
  bool wait_for(std::chrono::milliseconds limit) const { return state_->wait_for(limit); }

  // Waits for the outcome. One join per handle.
  boost::asio::awaitable<TaskOutcome<T>> join() const {
    // Named before the await: g++ 12 destroys a lambda temporary inside a co_await expression twice,
    // which would release the shared state one time too many.
    auto start_join = [state = state_](auto handler) { state->start_join(std::move(handler)); };
    co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(TaskOutcome<T>)>(
        std::move(start_join), boost::asio::use_awaitable);
  }

 private:
  std::shared_ptr<join_detail::TaskState<T>> state_;
};

}  // namespace talvoro::common
