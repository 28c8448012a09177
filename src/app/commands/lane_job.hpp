#pragma once

// A command's database job on the serial lane of the history writes, after every write queued there
// before it. A row of a finished task that finds the database busy keeps its place on the lane until
// another process lets the lock go, so the job waits for its turn only as long as it would wait for that
// lock itself (the busy timeout): one that has not started by then never starts, and the command answers
// "{failure_prefix}: database is locked". A job that has started runs to its end, within the busy
// timeout of its own statements.
//
// Pass the job as a named object: g++ 12 destroys a lambda temporary twice inside a co_await expression.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "app/commands/blocking_job.hpp"
#include "common/async_runtime/receive_within.hpp"
#include "common/async_runtime/spawn.hpp"
#include "common/async_runtime/timers.hpp"
#include "common/channel.hpp"
#include "core/history_service/history_store.hpp"

namespace talvoro::app::commands {

namespace lane_detail {

enum class Turn : std::uint8_t { Waiting, Started, GivenUp };

// A coroutine function rather than a lambda: its arguments live in its frame, which outlives the
// command that gave up waiting for it.
template <typename Guarded>
boost::asio::awaitable<BlockingJobResult<Guarded>> run_guarded(boost::asio::any_io_executor lane, Guarded guarded,
                                                               std::string prefix) {
  co_return co_await run_blocking_job(std::move(lane), std::move(guarded), prefix);
}

}  // namespace lane_detail

// `job` answers `std::expected<T, std::string>`.
template <typename Job>
boost::asio::awaitable<std::invoke_result_t<Job&>> run_lane_job_within(boost::asio::any_io_executor lane, Job job,
                                                                       std::chrono::milliseconds turn_wait,
                                                                       std::string_view failure_prefix,
                                                                       common::Timers& timers) {
  using Result = std::invoke_result_t<Job&>;
  using lane_detail::Turn;
  auto turn = std::make_shared<std::atomic<Turn>>(Turn::Waiting);
  auto [started, start_seen] = common::make_channel<std::monostate>(1);
  // Empty when the command gave up before the job's turn came.
  auto guarded = [turn, started = std::move(started), job = std::move(job)]() mutable -> std::optional<Result> {
    Turn waiting = Turn::Waiting;
    if (!turn->compare_exchange_strong(waiting, Turn::Started)) {
      return std::nullopt;
    }
    (void)started.try_send(std::monostate{});
    return job();
  };
  const auto executor = co_await boost::asio::this_coro::executor;
  const auto running = common::spawn_task(
      executor, lane_detail::run_guarded(std::move(lane), std::move(guarded), std::string(failure_prefix)));
  const common::TimedReceive<std::monostate> start = co_await common::receive_within(start_seen, timers, turn_wait);
  if (!std::holds_alternative<std::monostate>(start)) {
    Turn waiting = Turn::Waiting;
    if (turn->compare_exchange_strong(waiting, Turn::GivenUp)) {
      co_return std::unexpected(fmt::format("{}: {}", failure_prefix, core::kDatabaseBusyText));
    }
  }
  auto outcome = co_await running.join();
  if (!outcome) {
    co_return std::unexpected(fmt::format("{}: {}", failure_prefix, outcome.error().text));
  }
  if (!*outcome) {
    co_return std::unexpected(std::move(outcome->error()));
  }
  if (!**outcome) {
    // Never: only a job whose command gave up answers none, and this one waited for it.
    co_return std::unexpected(fmt::format("{}: {}", failure_prefix, core::kDatabaseBusyText));
  }
  co_return std::move(***outcome);
}

}  // namespace talvoro::app::commands
