// The runtime's command loop under load: commands posted from several threads with the non-blocking
// send (the triggers' way, here retried when the queue is full) and handled one at a time. Reports throughput and the p99 time from post to
// handler, to show that the queue and the loop are never what a task waits for.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/runtime/command_loop.hpp"
#include "common/async_runtime/async_runtime.hpp"
#include "common/log.hpp"
#include "fixed_iterations.hpp"

namespace {

using namespace talvoro;
using Clock = std::chrono::steady_clock;

std::int64_t now_ns() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

void BM_CommandLoopPostToHandle(benchmark::State& state) {
  const int producers = static_cast<int>(state.range(0));
  constexpr int kPerProducer = 5000;
  common::log::set_sink([](std::string_view) {});

  for (auto _ : state) {
    common::AsyncRuntime async_runtime(1);
    auto queue = core::make_runtime_command_queue();
    std::vector<std::int64_t> latencies;
    latencies.reserve(static_cast<std::size_t>(producers * kPerProducer));
    std::promise<void> all_handled;
    const std::size_t expected = static_cast<std::size_t>(producers) * kPerProducer;

    async_runtime.spawn([](core::RuntimeCommandReceiver& receiver, std::vector<std::int64_t>& latencies,
                           std::promise<void>& done, std::size_t expected) -> boost::asio::awaitable<void> {
      co_await app::consume_commands(receiver, [&](core::RuntimeCommand command) -> boost::asio::awaitable<void> {
        latencies.push_back(now_ns() - std::stoll(command.get_if<core::user::PrepareAgentInsert>()->task_id));
        if (latencies.size() == expected) {
          done.set_value();
        }
        return []() -> boost::asio::awaitable<void> { co_return; }();
      });
    }(queue.receiver, latencies, all_handled, expected));

    const auto started = Clock::now();
    std::vector<std::thread> senders;
    for (int p = 0; p < producers; ++p) {
      senders.emplace_back([sender = queue.sender] {
        for (int i = 0; i < kPerProducer; ++i) {
          // A full queue is waited out here, so that every command is measured.
          while (!sender.try_send(core::user::PrepareAgentInsert{.task_id = std::to_string(now_ns()), .text = {}})) {
            std::this_thread::yield();
          }
        }
      });
    }
    all_handled.get_future().wait();
    for (auto& sender : senders) {
      sender.join();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();

    std::sort(latencies.begin(), latencies.end());
    state.counters["commands_per_s"] = static_cast<double>(expected) / seconds;
    state.counters["p50_us"] = static_cast<double>(latencies[latencies.size() / 2]) / 1000.0;
    state.counters["p99_us"] = static_cast<double>(latencies[latencies.size() * 99 / 100]) / 1000.0;
  }
  common::log::set_sink({});
}

BENCHMARK(BM_CommandLoopPostToHandle)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::fixed_iterations(3));

}  // namespace
