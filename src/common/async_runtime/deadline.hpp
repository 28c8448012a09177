#pragma once

// Waiting for a spawned task or job with a time limit. The task itself is not stopped when the limit
// is hit: a blocking job cannot be interrupted, so it runs to its end and its result is dropped. What
// the job holds (a permit, a lock) stays held until then.

#include <chrono>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/async_runtime/join_handle.hpp"
#include "common/async_runtime/spawn.hpp"
#include "common/async_runtime/timers.hpp"

namespace talvoro::common {

namespace deadline_detail {

template <typename T>
using Race = join_detail::TaskState<std::optional<TaskOutcome<T>>>;

// Coroutine functions rather than lambdas: their arguments live in the coroutine frame, which may
// outlive the caller that started them.
template <typename T>
boost::asio::awaitable<void> forward_outcome(JoinHandle<T> handle, std::shared_ptr<Race<T>> race) {
  race->finish(std::optional<TaskOutcome<T>>(co_await handle.join()));
}

template <typename T>
boost::asio::awaitable<void> expire_after(Timers& timers, std::chrono::milliseconds limit,
                                          std::shared_ptr<Race<T>> race) {
  co_await timers.sleep_for(limit);
  race->finish(std::optional<TaskOutcome<T>>());
}

}  // namespace deadline_detail

// The task's outcome when it finishes within `limit`, none when the limit comes first. Runs its two
// waits on the awaiting coroutine's executor, which must run one handler at a time. The limit's sleep
// has ended when this returns, so no stray sleep outlives the wait.
template <typename T>
boost::asio::awaitable<std::optional<TaskOutcome<T>>> join_within(JoinHandle<T> handle, Timers& timers,
                                                                  std::chrono::milliseconds limit) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto race = std::make_shared<deadline_detail::Race<T>>();
  spawn_task(executor, deadline_detail::forward_outcome<T>(std::move(handle), race));
  auto timer = spawn_task(executor, deadline_detail::expire_after<T>(timers, limit, race));
  auto outcome = co_await JoinHandle<std::optional<TaskOutcome<T>>>(race).join();
  timer.abort();
  (void)co_await timer.join();
  co_return outcome ? std::move(*outcome) : std::nullopt;
}

}  // namespace talvoro::common
