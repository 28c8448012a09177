// The timed semaphore and the time-limited join, on manual timers.

#include "common/async_runtime/async_semaphore.hpp"

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "common/async_runtime/async_runtime.hpp"
#include "common/async_runtime/deadline.hpp"
#include "support/eventually.hpp"
#include "support/io_thread.hpp"
#include "support/manual_timers.hpp"

namespace talvoro::common {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

using Acquired = std::expected<AsyncSemaphore::Permit, AcquireError>;

// The semaphore and the result slot are shared pointers held in the coroutine frame, so both live
// as long as the wait. Timers is only a reference and must outlive it. The permit goes into *out,
// so it stays held after the coroutine ends, until the test overwrites the slot.
boost::asio::awaitable<bool> acquire_and_keep(std::shared_ptr<AsyncSemaphore> semaphore, Timers& timers,
                                              std::chrono::milliseconds limit, std::shared_ptr<Acquired> out) {
  *out = co_await semaphore->acquire_for(timers, limit);
  co_return out->has_value();
}

TEST(AsyncSemaphore, AReleasedPermitGoesToTheWaiterBeforeItsLimit) {
  testing::ManualClock clock;
  testing::ManualTimers timers(clock);
  testing::IoThread io;
  auto semaphore = AsyncSemaphore::create(1);

  auto first = std::make_shared<Acquired>();
  ASSERT_TRUE(io.run(acquire_and_keep(semaphore, timers, 30ms, first)));
  EXPECT_EQ(semaphore->available(), 0u);

  auto second = std::make_shared<Acquired>();
  auto waiting = boost::asio::co_spawn(io.executor(), acquire_and_keep(semaphore, timers, 30ms, second),
                                       boost::asio::use_future);
  // The pending timer shows that the second acquire is already waiting. Releasing the first permit
  // sooner could let it find a free one, and no handover would be tested.
  ASSERT_TRUE(eventually([&] { return timers.pending() == 1; }));
  *first = std::unexpected(AcquireError::Closed);  // drops the first permit
  // The manual clock never moves here, so the 30ms limit cannot end this wait, however slow the
  // machine is.
  EXPECT_TRUE(waiting.get());
  // Still 0, because the freed permit went to the waiter and second now holds it.
  EXPECT_EQ(semaphore->available(), 0u);

  *second = std::unexpected(AcquireError::Closed);
  EXPECT_EQ(semaphore->available(), 1u);
}

boost::asio::awaitable<bool> acquire_without_limit(std::shared_ptr<AsyncSemaphore> semaphore,
                                                   std::shared_ptr<Acquired> out) {
  *out = co_await semaphore->acquire();
  co_return out->has_value();
}

TEST(AsyncSemaphore, AnAcquireWithoutLimitWaitsWithoutATimerUntilAPermitIsFreed) {
  testing::ManualClock clock;
  testing::ManualTimers timers(clock);
  testing::IoThread io;
  auto semaphore = AsyncSemaphore::create(1);
  auto first = std::make_shared<Acquired>();
  ASSERT_TRUE(io.run(acquire_without_limit(semaphore, first)));

  auto second = std::make_shared<Acquired>();
  auto waiting = boost::asio::co_spawn(io.executor(), acquire_without_limit(semaphore, second), boost::asio::use_future);
  // With no timer to watch for, a short wait in real time has to show that the acquire is still
  // blocked.
  EXPECT_EQ(waiting.wait_for(20ms), std::future_status::timeout);
  EXPECT_EQ(timers.pending(), 0u);
  *first = std::unexpected(AcquireError::Closed);  // drops the first permit
  EXPECT_TRUE(waiting.get());
}

TEST(AsyncSemaphore, AWaiterThatTimedOutNeverTakesALaterPermit) {
  testing::ManualClock clock;
  testing::ManualTimers timers(clock);
  testing::IoThread io;
  auto semaphore = AsyncSemaphore::create(1);
  auto held = std::make_shared<Acquired>();
  ASSERT_TRUE(io.run(acquire_and_keep(semaphore, timers, 30ms, held)));

  auto late = std::make_shared<Acquired>();
  auto waiting =
      boost::asio::co_spawn(io.executor(), acquire_and_keep(semaphore, timers, 30ms, late), boost::asio::use_future);
  // Advance only once the timer exists: one set after the clock moved could still have its whole
  // limit ahead, and get() would block.
  ASSERT_TRUE(eventually([&] { return timers.pending() == 1; }));
  timers.advance(30ms);
  EXPECT_FALSE(waiting.get());
  EXPECT_EQ(late->error(), AcquireError::Timeout);

  *held = std::unexpected(AcquireError::Closed);
  EXPECT_EQ(semaphore->available(), 1u);
}

boost::asio::awaitable<std::optional<TaskOutcome<int>>> join_job_within(JoinHandle<int> job, Timers& timers) {
  // An empty optional means the limit ran out first; otherwise it holds the job's own outcome. The
  // test's advance of 100ms must match this limit.
  co_return co_await join_within(std::move(job), timers, 100ms);
}

TEST(JoinWithin, GivesTheOutcomeOfAJobThatEndsInTimeAndNothingForOneThatDoesNot) {
  testing::ManualClock clock;
  testing::ManualTimers timers(clock);
  testing::IoThread io;
  AsyncRuntime runtime(1);

  auto quick = runtime.spawn_blocking([] { return 5; });
  EXPECT_EQ(io.run(join_job_within(std::move(quick), timers)), std::optional<TaskOutcome<int>>(5));
  // The quick job's timer must be gone first, or the wait for one pending timer below could be met
  // by the old one.
  ASSERT_TRUE(eventually([&] { return timers.pending() == 0; }));  // its timer was called off

  // Declared after the runtime and so destroyed before it: if an assertion returns early, the
  // broken promise makes the future ready and the blocked job can still end.
  std::promise<void> gate;
  auto slow = runtime.spawn_blocking([opened = gate.get_future().share()] {
    opened.wait();
    return 6;
  });
  auto waiting = boost::asio::co_spawn(io.executor(), join_job_within(std::move(slow), timers), boost::asio::use_future);
  ASSERT_TRUE(eventually([&] { return timers.pending() == 1; }));
  timers.advance(100ms);
  EXPECT_FALSE(waiting.get().has_value());
  gate.set_value();
}

}  // namespace
}  // namespace talvoro::common
