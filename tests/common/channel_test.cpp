#include "common/channel.hpp"

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace talvoro::common
