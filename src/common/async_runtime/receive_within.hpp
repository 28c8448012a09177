#pragma once

// Waiting for a channel's next item with a time limit. A receive that times out takes nothing: an item
// sent later stays for the next receive. An item that arrives together with the time-out still counts:
// the channel hands it over even to a receive that is being cancelled.

#include <chrono>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/async_runtime/timers.hpp"
#include "common/channel.hpp"

namespace talvoro::common {

struct ChannelEnded {};     // every sender is gone and nothing is queued
struct ReceiveTimedOut {};  // nothing came within the limit

template <typename T>
using TimedReceive = std::variant<T, ChannelEnded, ReceiveTimedOut>;

// Every completion runs on the awaiting coroutine's executor, which must run one handler at a time, as a
// plain `receive()`'s does: the sleep's as a task spawned there, the receive's because it is bound to it
// (the parallel group's handler for an operation carries no executor, and an unbound receive would
// complete on Asio's system thread pool, beside the coroutine). The losing operation is cancelled from
// the winner's completion, so on that executor too; a cancellation of the awaiting coroutine reaches both
// on the thread that emits it (`spawn_task` emits it on the coroutine's executor).
template <typename T>
boost::asio::awaitable<TimedReceive<T>> receive_within(ChannelReceiver<T>& receiver, Timers& timers,
                                                       std::chrono::milliseconds limit) {
  namespace asio = boost::asio;
  const auto executor = co_await asio::this_coro::executor;
  auto sleep = asio::co_spawn(executor, timers.sleep_for(limit), asio::deferred);
  auto receive = receiver.receive(asio::bind_executor(executor, asio::deferred));
  auto group = asio::experimental::make_parallel_group(std::move(receive), std::move(sleep));
  auto [order, error, received, slept] =
      co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (received) {
    co_return TimedReceive<T>(std::in_place_index<0>, std::move(*received));
  }
  if (order[0] == 0 && !error) {
    co_return ChannelEnded{};
  }
  co_return ReceiveTimedOut{};
}

}  // namespace talvoro::common
