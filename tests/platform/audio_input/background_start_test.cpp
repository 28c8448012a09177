// A start that blocks (a sound server's lock left held) is given up on after its limit, used when it
// ends later, and undone exactly once whichever of the start and its owner ends first.

#include "platform/audio_input/background_start.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "support/eventually.hpp"

namespace talvoro::platform::audio_input {
namespace {

using std::chrono::milliseconds;

// A start that ends only when the test fulfils the promise. The stop counter is shared with the
// stop function, so it can still be counted up and read after the BackgroundStart is gone.
struct BlockedStart {
  std::promise<bool> outcome;
  // Must stay declared after the promise it is made from. A promise gives its future once, so the
  // shared form is what begin copies.
  std::shared_future<bool> released = outcome.get_future().share();
  std::shared_ptr<std::atomic<int>> stops = std::make_shared<std::atomic<int>>(0);

  std::unique_ptr<BackgroundStart> begin(milliseconds limit) {
    // Both functions hold copies rather than this object, since the blocked one may still be
    // running after its owner has been destroyed.
    return std::make_unique<BackgroundStart>([released = released] { return released.get(); },
                                             [stops = stops] { ++*stops; }, limit);
  }
};

TEST(BackgroundStart, AQuickStartIsWaitedForAndUndoneWithItsOwner) {
  std::atomic<int> stops = 0;
  {
    // The ten seconds are only an upper bound: a start that returns at once ends the wait.
    const BackgroundStart start([] { return true; }, [&] { ++stops; }, milliseconds(10'000));
    EXPECT_EQ(start.state(), StartState::Succeeded);
    EXPECT_EQ(stops.load(), 0);
  }
  EXPECT_EQ(stops.load(), 1);
}

TEST(BackgroundStart, AFailedStartIsNeverUndone) {
  std::atomic<int> stops = 0;
  {
    const BackgroundStart start([] { return false; }, [&] { ++stops; }, milliseconds(10'000));
    EXPECT_EQ(start.state(), StartState::Failed);
  }
  EXPECT_EQ(stops.load(), 0);
}

TEST(BackgroundStart, ABlockedStartIsGivenUpOnAndUsedWhenItEnds) {
  BlockedStart blocked;
  const auto start = blocked.begin(milliseconds(20));
  EXPECT_EQ(start->state(), StartState::Running);
  EXPECT_EQ(start->state(), StartState::Running) << "a second caller does not wait again";
  blocked.outcome.set_value(true);
  // Polled because the start's thread reports its result some time after the promise is fulfilled.
  EXPECT_TRUE(testing::eventually([&] { return start->state() == StartState::Succeeded; }));
  EXPECT_EQ(blocked.stops->load(), 0);
}

TEST(BackgroundStart, AStartThatEndsAfterItsOwnerWentIsUndoneByItsThread) {
  BlockedStart blocked;
  // With a zero limit the owner can go while the start is still blocked.
  auto start = blocked.begin(milliseconds(0));
  start.reset();
  EXPECT_EQ(blocked.stops->load(), 0) << "nothing to undo yet";
  blocked.outcome.set_value(true);
  EXPECT_TRUE(testing::eventually([&] { return blocked.stops->load() == 1; }));
}

}  // namespace
}  // namespace talvoro::platform::audio_input
