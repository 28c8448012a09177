#include "common/channel.hpp"

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include "common/async_runtime/spawn.hpp"
#include "support/time_limit.hpp"

namespace talvoro::common {
namespace {

namespace asio = boost::asio;

// Coroutines waiting on the channel keep the context busy, so the tests poll instead of run.
TEST(Channel, TrySendFailsWhenFullWhileAnAwaitedSendWaitsForRoom) {
  asio::io_context io;
  auto [tx, rx] = make_channel<int>(2);
  ASSERT_TRUE(tx.try_send(1));
  ASSERT_TRUE(tx.try_send(2));
  EXPECT_EQ(tx.try_send(3).error(), TrySendError::Full);

  std::optional<ChannelSender<int>::SendResult> awaited;
  asio::co_spawn(io, [&, sender = tx]() -> asio::awaitable<void> { awaited = co_await sender.send(4); },
                 asio::detached);
  io.poll();
  EXPECT_FALSE(awaited.has_value()) << "the send must wait while the channel is full";

  EXPECT_EQ(rx.try_receive(), 1);
  io.poll();
  ASSERT_TRUE(awaited.has_value());
  EXPECT_TRUE(awaited->has_value());

  EXPECT_EQ(rx.try_receive(), 2);
  EXPECT_EQ(rx.try_receive(), 4);
  EXPECT_EQ(rx.try_receive(), std::nullopt);
}

TEST(Channel, ReceiverSeesEveryItemThenTheEndWhenAllSendersAreGone) {
  asio::io_context io;
  auto channel = make_channel<std::string>(4);
  std::vector<std::string> received;
  bool ended = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        while (auto item = co_await channel.receiver.receive()) {
          received.push_back(*item);
        }
        ended = true;
      },
      asio::detached);
  io.poll();
  {
    ChannelSender<std::string> second = channel.sender;
    ASSERT_TRUE(second.try_send("a"));
    ASSERT_TRUE(channel.sender.try_send("b"));
  }  // one sender left
  io.poll();
  EXPECT_EQ(received, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(ended);

  { auto last = std::move(channel.sender); }
  io.poll();
  EXPECT_TRUE(ended);
}

TEST(Channel, DroppingTheReceiverFailsWaitingAndLaterSends) {
  asio::io_context io;
  auto channel = make_channel<int>(1);
  ASSERT_TRUE(channel.sender.try_send(1));
  std::optional<ChannelSender<int>::SendResult> awaited;
  asio::co_spawn(
      io, [&, sender = channel.sender]() -> asio::awaitable<void> { awaited = co_await sender.send(2); },
      asio::detached);
  io.poll();
  ASSERT_FALSE(awaited.has_value());

  channel.receiver.close();
  io.poll();
  ASSERT_TRUE(awaited.has_value());
  ASSERT_FALSE(awaited->has_value());
  EXPECT_EQ(awaited->error(), "channel closed");
  EXPECT_EQ(channel.sender.try_send(3).error(), TrySendError::Closed);
}

// Producers end a stream by dropping their senders while items are still queued: the last audio
// frames and the last command must still come out.
TEST(Channel, ReceiverDrainsQueuedItemsAfterTheLastSenderIsGone) {
  asio::io_context io;
  auto channel = make_channel<std::string>(4);
  ASSERT_TRUE(channel.sender.try_send("first"));
  ASSERT_TRUE(channel.sender.try_send("second"));
  { auto last = std::move(channel.sender); }

  std::vector<std::optional<std::string>> received;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 3; ++i) {
          received.push_back(co_await channel.receiver.receive());
        }
      },
      asio::detached);
  io.poll();
  EXPECT_EQ(received, (std::vector<std::optional<std::string>>{"first", "second", std::nullopt}));
}

TEST(Channel, AbortedReceiveReturnsAtOnceAndTheNextItemGoesToTheNextReceiver) {
  asio::io_context io;
  // A context that runs out of work stops, and later polls would run nothing.
  const auto work = asio::make_work_guard(io);
  auto channel = make_channel<int>(4);
  JoinHandle<std::optional<int>> aborted =
      spawn_task(io.get_executor(), channel.receiver.receive(asio::use_awaitable));
  io.poll();
  ASSERT_FALSE(aborted.is_finished());

  aborted.abort();
  io.poll();
  ASSERT_TRUE(aborted.is_finished()) << "the abort must end the wait without an item";
  // Named: a coroutine lambda reaches its captures through the closure, which must outlive it.
  std::optional<TaskOutcome<std::optional<int>>> outcome;
  const auto join_aborted = [&]() -> asio::awaitable<void> { outcome = co_await aborted.join(); };
  spawn_task(io.get_executor(), join_aborted());
  io.poll();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, std::unexpected(TaskFailure{TaskFailureKind::Aborted, "task aborted"}));

  ASSERT_TRUE(channel.sender.try_send(7));
  EXPECT_EQ(channel.receiver.size(), 1u) << "the item must stay queued, not go to the aborted receive";
  std::optional<int> next;
  const auto receive_next = [&]() -> asio::awaitable<void> { next = co_await channel.receiver.receive(); };
  spawn_task(io.get_executor(), receive_next());
  io.poll();
  EXPECT_EQ(next, 7);
}

TEST(Channel, AbortedSendReturnsAtOnceAndQueuesNothing) {
  asio::io_context io;
  const auto work = asio::make_work_guard(io);
  auto channel = make_channel<int>(1);
  ASSERT_TRUE(channel.sender.try_send(1));
  JoinHandle<ChannelSender<int>::SendResult> aborted = spawn_task(io.get_executor(), channel.sender.send(2));
  io.poll();
  ASSERT_FALSE(aborted.is_finished()) << "the send must wait while the channel is full";

  aborted.abort();
  io.poll();
  EXPECT_TRUE(aborted.is_finished()) << "the abort must end the wait";

  EXPECT_EQ(channel.receiver.try_receive(), 1);
  io.poll();
  EXPECT_EQ(channel.receiver.try_receive(), std::nullopt) << "the aborted send's item must not be queued";
  EXPECT_TRUE(channel.sender.try_send(3)) << "the aborted send must not hold the freed place";
}

// A receive that completed normally leaves nothing behind in the task's cancellation slot: aborting
// the task later reaches its next wait, not the channel.
TEST(Channel, AbortAfterACompletedReceiveCancelsOnlyTheNextWait) {
  asio::io_context io;
  const auto work = asio::make_work_guard(io);
  auto channel = make_channel<int>(4);
  std::vector<int> received;
  const auto receive_all = [&]() -> asio::awaitable<void> {
    while (auto item = co_await channel.receiver.receive()) {
      received.push_back(*item);
    }
  };
  JoinHandle<void> task = spawn_task(io.get_executor(), receive_all());
  ASSERT_TRUE(channel.sender.try_send(1));
  io.poll();
  ASSERT_EQ(received, std::vector<int>{1});

  task.abort();
  io.poll();
  EXPECT_TRUE(task.is_finished());
  ASSERT_TRUE(channel.sender.try_send(2));
  EXPECT_EQ(channel.receiver.try_receive(), 2);
}

// A context whose services are shut down while it still exists, as the runtime's contexts are while
// they are destroyed: from then on a strand of it destroys what is posted to it on the spot.
class ShutDownContext : public asio::io_context {
 public:
  void shut_down_services() { shutdown(); }
};

// Each coroutine owns its end of the channel, as the recognition session owns its command receiver;
// destroying its frame drops that end.
asio::awaitable<void> receive_once(ChannelReceiver<int> receiver) { (void)co_await receiver.receive(); }
asio::awaitable<void> send_once(ChannelSender<int> sender) { (void)co_await sender.send(2); }

// A completion the channel posts to a shut-down strand is destroyed within the post, and with it the
// other end of the channel, which takes the channel's lock: posting under that lock would deadlock.
TEST(Channel, ACompletionDestroyedWhilePostedDoesNotDeadlockTheChannel) {
  struct Case {
    std::string label;
    bool waiter_sends;  // else it receives
    void (*wake)(Channel<int>& channel);
  };
  const Case cases[] = {
      {"last sender gone", false, [](Channel<int>& channel) { ChannelSender<int> last = std::move(channel.sender); }},
      {"item handed over", false, [](Channel<int>& channel) { (void)channel.sender.try_send(1); }},
      {"receiver closed", true, [](Channel<int>& channel) { channel.receiver.close(); }},
  };
  for (const Case& c : cases) {
    const talvoro::testing::ChildRun run = talvoro::testing::run_in_child_within(std::chrono::seconds(5), [&c] {
      ShutDownContext context;
      auto strand = asio::make_strand(context);
      Channel<int> channel = make_channel<int>(1);
      if (c.waiter_sends) {
        (void)channel.sender.try_send(1);  // full: the coroutine's send waits
        asio::co_spawn(strand, send_once(channel.sender), asio::detached);
      } else {
        asio::co_spawn(strand, receive_once(std::move(channel.receiver)), asio::detached);
      }
      context.poll();
      context.shut_down_services();
      c.wake(channel);
      return std::string("woken");
    });
    EXPECT_EQ(run.outcome, talvoro::testing::ChildRun::Outcome::Finished)
        << c.label << ": " << talvoro::testing::describe(run.outcome);
    EXPECT_EQ(run.result, "woken") << c.label;
  }
}

}  // namespace
}  // namespace talvoro::common
