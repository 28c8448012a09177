#include "core/auto_dict_observer/auto_dict_rate_limit.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "support/manual_clock.hpp"

namespace talvoro::core {
namespace {

using namespace std::chrono_literals;

TEST(AutoDictRateLimit, AllowsThreeWritesPerRollingMinute) {
  testing::ManualClock clock;
  AutoDictRateLimit limit(AutoDictRateLimit::kRuntimeMax, clock);
  EXPECT_TRUE(limit.check_and_record());
  clock.advance(10s);
  EXPECT_TRUE(limit.check_and_record());
  EXPECT_TRUE(limit.check_and_record());
  EXPECT_FALSE(limit.check_and_record());
  clock.advance(49s);  // 59 s after the first
  EXPECT_FALSE(limit.check_and_record());
  clock.advance(1s);  // the first is now 60 s old and no longer counts
  EXPECT_TRUE(limit.check_and_record());
  EXPECT_FALSE(limit.check_and_record());
}

}  // namespace
}  // namespace talvoro::core
