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

// Shared by the race's two sides; the first to end decides it. Once both have gone without ending it
// (their frames destroyed with a stopped context), the race ends as aborted and lets its waiter go: the
// waiting frame holds the race, so a race that kept its waiter would keep them both.
template <typename T>
using RaceFinisher = join_detail::TaskFinisher<std::optional<TaskOutcome<T>>>;
template <typename T>
using RaceSide = std::shared_ptr<RaceFinisher<T>>;

// Coroutine functions rather than lambdas: their arguments live in the coroutine frame, which may
// outlive the caller that started them.
template <typename T>
boost::asio::awaitable<void> forward_outcome(JoinHandle<T> handle, RaceSide<T> side) {
  side->finish(std::optional<TaskOutcome<T>>(co_await handle.join()));
}

template <typename T>
boost::asio::awaitable<void> expire_after(Timers& timers, std::chrono::milliseconds limit, RaceSide<T> side) {
  co_await timers.sleep_for(limit);
  side->finish(std::optional<TaskOutcome<T>>());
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
  auto side = std::make_shared<deadline_detail::RaceFinisher<T>>(race);
  spawn_task(executor, deadline_detail::forward_outcome<T>(std::move(handle), side));
  auto timer = spawn_task(executor, deadline_detail::expire_after<T>(timers, limit, std::move(side)));
  auto outcome = co_await JoinHandle<std::optional<TaskOutcome<T>>>(race).join();
  timer.abort();
  (void)co_await timer.join();
  if (!outcome) {
    co_return TaskOutcome<T>(std::unexpected(std::move(outcome.error())));  // the race itself was dropped
  }
  co_return std::move(*outcome);
}

}  // namespace talvoro::common
