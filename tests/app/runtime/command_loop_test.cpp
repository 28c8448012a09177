// The command loop: strict one-at-a-time order, the queue's capacity under both kinds of send, and
// the loop going on after a failing handler.

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/runtime/command_loop.hpp"
#include "common/async_runtime/async_runtime.hpp"
#include "common/log.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/manual_timers.hpp"

namespace talvoro::app {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::eventually;

// Runs the loop on a real AsyncRuntime while time stands still until a test advances it. The
// timers are built on the clock, so the clock has to be declared before them.
struct LoopFixture {
  testing::LogCapture log;
  testing::ManualClock clock;
  testing::ManualTimers timers{clock};
  common::AsyncRuntime async_runtime;
  core::RuntimeCommandQueue queue = core::make_runtime_command_queue();

  // The first command's handler waits 250 ms on the test clock, like the post-roll of a stop.
  void start(std::atomic<int>& handled) {
    // The fixture and the counter are passed as parameters, not captured: a coroutine's frame
    // keeps its parameters, while captures would die with this temporary lambda at the end of the
    // statement. Both are references, so the caller's counter has to outlive the loop.
    async_runtime.spawn([](LoopFixture& self, std::atomic<int>& handled) -> boost::asio::awaitable<void> {
      co_await consume_commands(self.queue.receiver, [&](core::RuntimeCommand command) -> boost::asio::awaitable<void> {
        // The inner lambda is the coroutine, and it takes the command by value so that its frame
        // owns it across the wait.
        return [](LoopFixture& self, std::atomic<int>& handled, core::RuntimeCommand command) -> boost::asio::awaitable<void> {
          // The counter goes up only at a handler's end, so it is 0 just for the first command;
          // later ones run straight through.
          if (handled.load() == 0) {
            co_await self.timers.sleep_for(250ms);
          }
          common::log::write("[test] handled {}", core::label(command));
          ++handled;
        }(self, handled, std::move(command));
      });
    }(*this, handled));
  }
};

TEST(CommandLoopTest, ACommandPostedWhileAHandlerWaitsIsTakenOnlyAfterThatHandlerEnds) {
  LoopFixture fixture;
  std::atomic<int> handled{0};
  fixture.start(handled);
  ASSERT_TRUE(fixture.queue.sender.try_send(core::user::RoleCaptureStop{}).has_value());
  // One pending timer shows that the first handler has begun and is waiting, so the next command
  // is posted in the middle of it.
  ASSERT_TRUE(eventually([&] { return fixture.timers.pending() == 1; }));
  ASSERT_TRUE(fixture.queue.sender.try_send(core::user::MainKeyUp{}).has_value());
  fixture.timers.advance(250ms);
  ASSERT_TRUE(eventually([&] { return handled.load() == 2; }));
  // Had the loop taken the second command early, its received line would stand before the first
  // handled line.
  EXPECT_THAT(fixture.log.lines(),
              ElementsAre("[runtime] received command: user.role_capture_stop", "[test] handled user.role_capture_stop",
                          "[runtime] received command: user.main_key_up", "[test] handled user.main_key_up"));
}

TEST(CommandLoopTest, TheThirtyThirdNonBlockingPostIsDroppedWhileAnAwaitedPostWaitsForRoom) {
  LoopFixture fixture;
  std::atomic<int> handled{0};
  fixture.start(handled);
  ASSERT_TRUE(fixture.queue.sender.try_send(core::user::RoleCaptureStop{}).has_value());
  // The first command must have left the queue before it is filled, or it would use one of the 32
  // places.
  ASSERT_TRUE(eventually([&] { return fixture.timers.pending() == 1; }));

  for (int i = 0; i < 32; ++i) {
    ASSERT_TRUE(fixture.queue.sender.try_send(core::user::MainKeyDown{}).has_value()) << i;
  }
  std::atomic<bool> page_post_done{false};
  // The coroutine gets its own copy of the sender and waits in send() until a place is free, where
  // try_send would give up at once.
  fixture.async_runtime.spawn([](core::RuntimeCommandSender sender, std::atomic<bool>& done) -> boost::asio::awaitable<void> {
    auto sent = co_await sender.send(core::user::ResumeInsert{});
    done = sent.has_value();
  }(fixture.queue.sender, page_post_done));

  // The 32 queued commands already fill the queue, so this holds whether or not the awaited send
  // has begun.
  EXPECT_EQ(fixture.queue.sender.try_send(core::user::MainKeyUp{}), std::unexpected(common::TrySendError::Full));
  EXPECT_FALSE(page_post_done);

  fixture.timers.advance(250ms);
  // 1 command held by its handler, 32 queued and 1 awaited make 34; the refused key-up is not
  // among them.
  ASSERT_TRUE(eventually([&] { return handled.load() == 34; }));
  EXPECT_TRUE(page_post_done);
  const auto received = fixture.log.with_prefix("[runtime] received command: ");
  // The awaited post got its place only after the 32 were queued, so it comes out last.
  EXPECT_EQ(received.back(), "[runtime] received command: user.resume_insert");
  EXPECT_EQ(std::count(received.begin(), received.end(), "[runtime] received command: user.main_key_up"), 0);
}

TEST(CommandLoopTest, AFailingHandlerIsLoggedAndTheNextCommandIsHandled) {
  testing::LogCapture log;
  common::AsyncRuntime async_runtime;
  auto queue = core::make_runtime_command_queue();
  std::atomic<int> calls{0};
  async_runtime.spawn([](core::RuntimeCommandReceiver& receiver, std::atomic<int>& calls) -> boost::asio::awaitable<void> {
    co_await consume_commands(receiver, [&calls](core::RuntimeCommand) -> boost::asio::awaitable<void> {
      return [](std::atomic<int>& calls) -> boost::asio::awaitable<void> {
        // fetch_add answers the old value, so the first call throws with the count already at 1,
        // and a count of 2 means that both handlers were entered.
        if (calls.fetch_add(1) == 0) {
          throw std::runtime_error("boom");
        }
        // This makes the lambda a coroutine, so the exception reaches the loop through the awaited
        // handler and not from the plain call that creates it.
        co_return;
      }(calls);
    });
  }(queue.receiver, calls));
  ASSERT_TRUE(queue.sender.try_send(core::user::MainKeyDown{}).has_value());
  ASSERT_TRUE(queue.sender.try_send(core::user::MainKeyUp{}).has_value());
  ASSERT_TRUE(eventually([&] { return calls.load() == 2; }));
  EXPECT_TRUE(log.contains("[runtime] command handler failed: task panicked: boom"));
}

TEST(CommandLoopTest, TheLoopEndsWithItsLogLineWhenEverySenderIsGone) {
  testing::LogCapture log;
  common::AsyncRuntime async_runtime;
  auto queue = core::make_runtime_command_queue();
  // The handle is kept because the end of the loop's own task is what this test waits for.
  auto loop = async_runtime.spawn([](core::RuntimeCommandReceiver& receiver) -> boost::asio::awaitable<void> {
    co_await consume_commands(receiver, [](core::RuntimeCommand) -> boost::asio::awaitable<void> { return [] () -> boost::asio::awaitable<void> { co_return; }(); });
  }(queue.receiver));
  { auto dropped = std::move(queue.sender); }
  // The block above moved the queue's sender into a local that died with it. No copy was made, so
  // the receiver has nothing left to wait for.
  ASSERT_TRUE(eventually([&] { return loop.is_finished(); }));
  EXPECT_TRUE(log.contains("[runtime] command channel closed"));
}

}  // namespace
}  // namespace talvoro::app
