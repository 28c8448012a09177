// The room shared by a server's long lines: granted in the order it was asked for, so that a large
// request is not passed for ever by smaller ones, given back by whoever holds it, and refused to
// everyone once the server stops.

#include <future>
#include <optional>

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
}

}  // namespace
}  // namespace talvoro::framework
