#pragma once

// A command's window or screen work as one job on the main thread, whose answer the command's task
// awaits through a one-shot channel, with or without a time limit. A job that is not run (the event
// loop ended) drops its sending side, which ends the wait; a job that outlives the limit still runs
// to its end, and its answer is then discarded.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "common/async_runtime/receive_within.hpp"
#include "common/async_runtime/timers.hpp"
#include "common/channel.hpp"
#include "framework/app_handle.hpp"

namespace talvoro::app::commands {

struct JobNotHandedOver {
  std::string error;  // the framework's text
};
struct JobEndedWithoutAnswer {};
struct JobTimedOut {};

template <typename T>
using MainThreadAnswer = std::variant<T, JobNotHandedOver, JobEndedWithoutAnswer, JobTimedOut>;

// Waits without a limit when `limit` is none. Awaited on an executor that runs one handler at a time.
template <typename T>
boost::asio::awaitable<MainThreadAnswer<T>> run_main_thread_job(const framework::AppHandle& app,
                                                                std::function<T()> job,
                                                                std::optional<std::chrono::milliseconds> limit,
                                                                common::Timers& timers = common::steady_timers()) {
  auto [sender, receiver] = common::make_channel<T>(1);
  auto posted = app.run_on_main_thread([sender = std::move(sender), job = std::move(job)] {
    (void)sender.try_send(job());
  });
  if (!posted) {
    co_return JobNotHandedOver{std::move(posted.error())};
  }
  if (!limit) {
    std::optional<T> answer = co_await receiver.receive();
    if (!answer) {
      co_return JobEndedWithoutAnswer{};
    }
    co_return MainThreadAnswer<T>(std::in_place_index<0>, std::move(*answer));
  }
  common::TimedReceive<T> answer = co_await common::receive_within(receiver, timers, *limit);
  if (auto* value = std::get_if<0>(&answer)) {
    co_return MainThreadAnswer<T>(std::in_place_index<0>, std::move(*value));
  }
  if (std::holds_alternative<common::ChannelEnded>(answer)) {
    co_return JobEndedWithoutAnswer{};
  }
  co_return JobTimedOut{};
}

}  // namespace talvoro::app::commands
