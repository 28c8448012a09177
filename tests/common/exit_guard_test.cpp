// The wait for guarded work at the process end: it returns as soon as the last guard closes, and gives
// up after its limit on work that never ends.

#include "common/exit_guard.hpp"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

namespace talvoro::common {
namespace {

using std::chrono::milliseconds;

TEST(ExitGuard, TheWaitEndsWhenTheLastGuardCloses) {
  std::promise<void> release;
  std::promise<void> opened;
  std::thread work([&] {
    const ExitGuard first;
    std::optional<ExitGuard> second;
    second.emplace();
    opened.set_value();
    release.get_future().wait();
    second.reset();
  });
  opened.get_future().wait();
  EXPECT_FALSE(wait_for_exit_guards(milliseconds(30))) << "two guards are open";
  release.set_value();
  EXPECT_TRUE(wait_for_exit_guards(milliseconds(10'000)));
  work.join();
}

TEST(ExitGuard, WithNoGuardOpenTheWaitReturnsAtOnce) { EXPECT_TRUE(wait_for_exit_guards(milliseconds(0))); }

}  // namespace
}  // namespace talvoro::common
