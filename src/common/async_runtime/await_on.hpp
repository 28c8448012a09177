#pragma once

// Awaiting a coroutine that runs on another executor (another context, or a strand of one) with the
// awaiting coroutine's cancellation handed on to it.
//
// `co_await co_spawn(executor, task, use_awaitable)` hands a cancellation on by posting, to the task's
// executor, a pointer to a signal kept in the awaiting coroutine's frame. When the task's value reaches
// the awaiting thread first, resuming there frees that signal, and the post then runs on the freed
// memory on the other thread (an aborted stream connect ending just as it fails did so). Here the
// signal belongs to both sides and lives until the last of them is done with it.

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace talvoro::common {

// Runs `task` on `executor` and answers its value, or rethrows what it threw. `executor` must run one
// handler at a time (a strand, or a context with one thread).
template <typename T>
boost::asio::awaitable<T> await_on(boost::asio::any_io_executor executor, boost::asio::awaitable<T> task) {
  namespace asio = boost::asio;
  auto signal = std::make_shared<asio::cancellation_signal>();
  asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
  if (cancellation.slot().is_connected()) {
    cancellation.slot().assign([signal, executor](asio::cancellation_type type) {
      asio::post(executor, [signal, type] { signal->emit(type); });
    });
  }
  // Named, not a temporary: g++ 12 destroys a temporary built inside a co_await expression twice.
  auto handed_on = asio::bind_cancellation_slot(signal->slot(), asio::use_awaitable);
  co_return co_await asio::co_spawn(executor, std::move(task), std::move(handed_on));
}

}  // namespace talvoro::common
