#pragma once

// Running blocking work (database, keychain, files) from a coroutine: the job runs on the blocking
// pool's executor and the awaiting coroutine resumes on its own executor with the job's result. An
// exception thrown by the job is rethrown to the awaiting coroutine.
//
// A started job cannot be interrupted, so the wait for it is not cancellable either: a cancellation of
// the awaiting coroutine takes effect at its next wait once the job has returned. (Forwarding it into
// the job's own coroutine would make that coroutine throw on its way back after the job had run, and
// that exception escapes the pool's thread and ends the process.)
//
// Pass the job and the executor as named objects (`auto job = [...]{...}; co_await run_blocking(pool,
// std::move(job));`): g++ 12 destroys a temporary twice when it is written inside a co_await
// expression, a lambda or an aggregate alike.

#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/async_runtime/async_runtime.hpp"

namespace talvoro::core::async_runtime {

template <typename Job>
boost::asio::awaitable<std::invoke_result_t<Job&>> run_blocking(boost::asio::any_io_executor blocking_pool, Job job) {
  using Result = std::invoke_result_t<Job&>;
  // Named, not a temporary: g++ 12 destroys a lambda temporary twice inside a co_await expression.
  auto task = [job = std::move(job)]() mutable -> boost::asio::awaitable<Result> { co_return job(); };
  auto uncancellable = boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(), boost::asio::use_awaitable);
  co_return co_await boost::asio::co_spawn(blocking_pool, std::move(task), std::move(uncancellable));
}

// The same on the runtime's blocking pool. The executor is named here, so callers pass no temporary.
template <typename Job>
boost::asio::awaitable<std::invoke_result_t<Job&>> run_blocking(common::AsyncRuntime& runtime, Job job) {
  boost::asio::any_io_executor pool = runtime.blocking_executor();
  co_return co_await run_blocking(std::move(pool), std::move(job));
}

}  // namespace talvoro::core::async_runtime
