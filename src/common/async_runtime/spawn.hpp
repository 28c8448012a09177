#pragma once

// Spawning onto an executor with a `JoinHandle`: coroutine tasks (`spawn_task`) and blocking jobs
// (`spawn_job`). The executors of `AsyncRuntime` are the usual targets; tests may pass their own.

#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include "common/async_runtime/join_handle.hpp"

namespace talvoro::common {

// Runs `task` as its own coroutine on `executor`. The executor must run its handlers one at a time
// (an io_context with one thread or a strand): the cancellation of `abort()` is delivered through it.
template <typename T, typename Executor>
JoinHandle<T> spawn_task(const Executor& executor, boost::asio::awaitable<T> task) {
  auto state = std::make_shared<join_detail::TaskState<T>>();
  auto signal = std::make_shared<boost::asio::cancellation_signal>();
  state->set_abort([executor, weak = std::weak_ptr(signal)] {
    boost::asio::post(executor, [weak] {
      if (auto live = weak.lock()) {
        live->emit(boost::asio::cancellation_type::all);
      }
    });
  });
  auto slot = signal->slot();
  // The completion goes with the task's frame when its context is destroyed before the task has ended.
  join_detail::TaskFinisher<T> finisher(state);
  if constexpr (std::is_void_v<T>) {
    boost::asio::co_spawn(
        executor, std::move(task),
        boost::asio::bind_cancellation_slot(
            slot, [finisher = std::move(finisher), signal](std::exception_ptr failure) mutable {
              if (failure) {
                finisher.finish(std::unexpected(describe_task_failure(failure)));
              } else {
                finisher.finish({});
              }
            }));
  } else {
    boost::asio::co_spawn(
        executor, std::move(task),
        boost::asio::bind_cancellation_slot(
            slot, [finisher = std::move(finisher), signal](std::exception_ptr failure, T value) mutable {
              if (failure) {
                finisher.finish(std::unexpected(describe_task_failure(failure)));
              } else {
                finisher.finish(std::move(value));
              }
            }));
  }
  return JoinHandle<T>(std::move(state));
}

// Runs the blocking callable `job` on `executor` (a thread pool or a lane of one).
template <typename Executor, typename Job>
auto spawn_job(const Executor& executor, Job job) -> JoinHandle<std::invoke_result_t<Job&>> {
  using T = std::invoke_result_t<Job&>;
  auto state = std::make_shared<join_detail::TaskState<T>>();
  auto aborted = std::make_shared<std::atomic<bool>>(false);
  state->set_abort([weak = std::weak_ptr(state), aborted] {
    aborted->store(true, std::memory_order_release);
    if (auto live = weak.lock()) {
      live->finish(std::unexpected(TaskFailure::aborted()));
    }
  });
  // A job the stopped pool drops from its queue ends as aborted, as one aborted before it started.
  join_detail::TaskFinisher<T> finisher(state);
  boost::asio::post(executor, [finisher = std::move(finisher), aborted, job = std::move(job)]() mutable {
    if (aborted->load(std::memory_order_acquire)) {
      return;
    }
    try {
      if constexpr (std::is_void_v<T>) {
        job();
        finisher.finish({});
      } else {
        finisher.finish(job());
      }
    } catch (...) {
      finisher.finish(std::unexpected(describe_task_failure(std::current_exception())));
    }
  });
  return JoinHandle<T>(std::move(state));
}

}  // namespace talvoro::common
