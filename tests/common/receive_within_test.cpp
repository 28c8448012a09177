// Waiting for a channel's next item within a limit: what the wait answers, and that each of its
// completions runs on the awaiting coroutine's context, as a plain receive's does. A completion run on
// another thread would race the coroutine's own handlers (and start Asio's system thread pool).

#include "common/async_runtime/receive_within.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "support/eventually.hpp"
#include "support/io_thread.hpp"
#include "support/manual_clock.hpp"
#include "support/manual_timers.hpp"

namespace talvoro::common {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

constexpr std::chrono::milliseconds kReceiveLimit = 10s;

std::size_t threads_of_this_process() {
  std::size_t threads = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    ++threads;
  }
  return threads;
}

// The threads an item was moved on: where it is moved is where it is handled.
class MoveThreads {
 public:
  void note() {
    std::lock_guard lock(mutex_);
    threads_.insert(std::this_thread::get_id());
  }
  std::set<std::thread::id> seen() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::thread::id> threads_;
};

struct TracedItem {
  int value = 0;
  std::shared_ptr<MoveThreads> moves;

  TracedItem(int value, std::shared_ptr<MoveThreads> moves) : value(value), moves(std::move(moves)) {}
  TracedItem(TracedItem&& other) noexcept : value(other.value), moves(other.moves) { moves->note(); }
  TracedItem& operator=(TracedItem&& other) noexcept {
    value = other.value;
    moves = other.moves;
    moves->note();
    return *this;
  }
};

// What the waiting coroutine saw: the thread it ran on, its answer and where the item had been by then.
struct Arrival {
  std::thread::id context_thread;
  std::optional<int> value;
  std::set<std::thread::id> item_threads;
};

TEST(ReceiveWithinTest, AnItemSentFromAnotherThreadIsHandledOnTheAwaitingContextAlone) {
  testing::IoThread context;
  testing::ManualClock clock;
  testing::ManualTimers timers(clock);
  auto channel = make_channel<TracedItem>(1);
  const std::size_t threads_before = threads_of_this_process();

  std::future<Arrival> arrival = asio::co_spawn(
      context.executor(),
      [](ChannelReceiver<TracedItem>& receiver, Timers& timers) -> asio::awaitable<Arrival> {
        Arrival seen{.context_thread = std::this_thread::get_id(), .value = std::nullopt, .item_threads = {}};
        TimedReceive<TracedItem> answer = co_await receive_within(receiver, timers, kReceiveLimit);
        if (auto* item = std::get_if<TracedItem>(&answer)) {
          seen.value = item->value;
          seen.item_threads = item->moves->seen();
        }
        co_return seen;
      }(channel.receiver, timers),
      asio::use_future);
  ASSERT_TRUE(testing::eventually([&] { return timers.pending_for(kReceiveLimit) == 1; }));

  ASSERT_TRUE(channel.sender.try_send(TracedItem(7, std::make_shared<MoveThreads>())));
  const Arrival seen = arrival.get();
  EXPECT_EQ(seen.value, 7);
  const std::set<std::thread::id> allowed{std::this_thread::get_id(), seen.context_thread};
  for (const std::thread::id& thread : seen.item_threads) {
    EXPECT_TRUE(allowed.contains(thread)) << "the item was handled on a thread beside its sender and the context";
  }
  EXPECT_EQ(threads_of_this_process(), threads_before) << "a thread was started for the receive";
}

// The answers without an item: the limit passed (which takes nothing, so a later item stays queued) or
// every sender went. Their completions stay on the context too.
TEST(ReceiveWithinTest, ATimeOutOrTheChannelsEndIsAnsweredOnTheAwaitingContext) {
  struct Case {
    const char* label;
    std::function<void(testing::ManualTimers&, std::optional<ChannelSender<int>>&)> end_the_wait;
    std::size_t answer;  // the index in TimedReceive
  };
  const Case cases[] = {
      {"the limit passes",
       [](testing::ManualTimers& timers, std::optional<ChannelSender<int>>&) { timers.advance(kReceiveLimit); }, 2},
      {"every sender goes",
       [](testing::ManualTimers&, std::optional<ChannelSender<int>>& sender) { sender.reset(); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testing::IoThread context;
    testing::ManualClock clock;
    testing::ManualTimers timers(clock);
    auto channel = make_channel<int>(1);
    std::optional<ChannelSender<int>> sender(std::move(channel.sender));
    const std::size_t threads_before = threads_of_this_process();

    std::future<std::size_t> answered = asio::co_spawn(
        context.executor(),
        [](ChannelReceiver<int>& receiver, Timers& timers) -> asio::awaitable<std::size_t> {
          co_return (co_await receive_within(receiver, timers, kReceiveLimit)).index();
        }(channel.receiver, timers),
        asio::use_future);
    ASSERT_TRUE(testing::eventually([&] { return timers.pending_for(kReceiveLimit) == 1; }));

    c.end_the_wait(timers, sender);
    EXPECT_EQ(answered.get(), c.answer);
    if (sender) {
      ASSERT_TRUE(sender->try_send(8));
      EXPECT_EQ(channel.receiver.try_receive(), 8) << "the timed-out receive took the later item";
    }
    EXPECT_EQ(threads_of_this_process(), threads_before) << "a thread was started for the receive";
  }
}

}  // namespace
}  // namespace talvoro::common
