// The room shared by a server's long lines: granted in the order it was asked for, so that a large
// request is not passed for ever by smaller ones, given back by whoever holds it, and refused to
// everyone once the server stops.

#include <sys/mman.h>
#include <unistd.h>

#include <future>
#include <new>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "framework/line_budget.hpp"
#include "support/eventually.hpp"

namespace talvoro::framework {
namespace {

using namespace std::chrono_literals;

bool still_waits(std::future<std::optional<LineBudget::Room>>& room) {
  return room.wait_for(0s) == std::future_status::timeout;
}

TEST(LineBudgetTest, RoomIsGrantedInTheOrderAskedAndComesBackWithItsHolder) {
  LineBudget budget(10);
  auto first = budget.take(6);
  ASSERT_TRUE(first.has_value());
  auto large = std::async(std::launch::async, [&] { return budget.take(6); });
  ASSERT_TRUE(testing::eventually([&] { return budget.usage().waiting == 1; }));
  // Four bytes are free, but the larger request asked first.
  auto small = std::async(std::launch::async, [&] { return budget.take(4); });
  ASSERT_TRUE(testing::eventually([&] { return budget.usage().waiting == 2; }));
  EXPECT_TRUE(still_waits(small));

  first.reset();
  const auto large_room = large.get();
  const auto small_room = small.get();
  ASSERT_TRUE(large_room.has_value());
  ASSERT_TRUE(small_room.has_value());
  EXPECT_EQ(budget.usage().held_bytes, 10u);
  EXPECT_FALSE(budget.take(11).has_value()) << "more than the whole budget can never be had";
}

TEST(LineBudgetTest, AStopLetsTheWaitersGoWithoutRoomAndRoomMayOutliveItsBudget) {
  std::optional<LineBudget::Room> kept;
  {
    LineBudget budget(10);
    kept = budget.take(10);
    ASSERT_TRUE(kept.has_value());
    auto waiting = std::async(std::launch::async, [&] { return budget.take(1); });
    ASSERT_TRUE(testing::eventually([&] { return budget.usage().waiting == 1; }));
    budget.stop();
    EXPECT_FALSE(waiting.get().has_value());
    EXPECT_FALSE(budget.take(0).has_value()) << "nothing is granted after the stop";
  }
  kept.reset();  // gives its bytes back to the budget's state, which it still shares

  // The budget's end stops it too: its waiters, woken by the end, return after the budget is gone.
  // The budget has a page of its own, given back to the system with it, so that a waiter still
  // reading the budget faults at once, whatever a freed block would still hold. Whether the waiters
  // wake before the page goes is a race: the rounds make a wake after it all but certain.
  constexpr int kRounds = 20;
  constexpr std::size_t kWaiters = 4;
  const std::size_t page_size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  for (int round = 0; round < kRounds; ++round) {
    void* const page = ::mmap(nullptr, page_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    auto* const budget = new (page) LineBudget(10);
    kept = budget->take(10);
    ASSERT_TRUE(kept.has_value());
    std::vector<std::future<std::optional<LineBudget::Room>>> waiters;
    for (std::size_t i = 0; i < kWaiters; ++i) {
      waiters.push_back(std::async(std::launch::async, [budget] { return budget->take(1); }));
    }
    EXPECT_TRUE(testing::eventually([&] { return budget->usage().waiting == kWaiters; }));
    budget->~LineBudget();
    ASSERT_EQ(::munmap(page, page_size), 0);
    for (auto& waiter : waiters) {
      EXPECT_FALSE(waiter.get().has_value());
    }
    kept.reset();
  }
}

}  // namespace
}  // namespace talvoro::framework
