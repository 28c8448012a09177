/*
 * Feeds peaks and sample counts to capsule_level_step at chosen clock times, and checks that a
 * level comes out once 80 ms have passed with samples, the state carrying peak, count and level
 * from call to call.
 */
#include "platform/macos/audio/level_meter.hpp"

#include <gtest/gtest.h>

namespace talvoro::platform::macos {
namespace {

using namespace std::chrono_literals;

TEST(CapsuleLevelMeter, WindowsOf80MillisecondsGateAndSmooth) {
  const auto t0 = std::chrono::steady_clock::time_point{} + 1s;
  CapsuleLevelState state;
  state.reset(t0);
  EXPECT_FALSE(capsule_level_step(state, 0.3f, 480, t0 + 79ms).has_value());
  // The window keeps the larger peak, 0.3 from the first call, and adds both counts: 480 + 480 =
  // 960.
  auto rising = capsule_level_step(state, 0.1f, 480, t0 + 80ms);
  ASSERT_TRUE(rising.has_value());
  EXPECT_FLOAT_EQ(rising->peak, 0.3f);
  EXPECT_FLOAT_EQ(rising->gated, 1.0f);  // 0.2 or more saturates
  EXPECT_FLOAT_EQ(rising->level, 0.7f);
  EXPECT_EQ(rising->samples, 960u);

  // A window peak of 0.01 is at the gate: gated 0, and the level decays by 0.65.
  auto falling = capsule_level_step(state, 0.01f, 480, t0 + 160ms);
  ASSERT_TRUE(falling.has_value());
  EXPECT_FLOAT_EQ(falling->gated, 0.0f);
  EXPECT_FLOAT_EQ(falling->level, 0.7f * 0.65f);

  // One decay gives 0.0015 * 0.65 = 0.000975, just under the 0.001 limit.
  state.level = 0.0015f;
  auto snapped = capsule_level_step(state, 0.0f, 10, t0 + 240ms);
  ASSERT_TRUE(snapped.has_value());
  EXPECT_FLOAT_EQ(snapped->level, 0.0f) << "below 0.001 snaps to 0";

  // 0.1 / 0.2 is 0.5, and taking off the gate's 0.05 and rescaling gives about 0.474.
  auto mid = capsule_level_step(state, 0.1f, 10, t0 + 320ms);
  ASSERT_TRUE(mid.has_value());
  EXPECT_NEAR(mid->gated, (0.5f - 0.05f) / 0.95f, 1e-6);
}

TEST(CapsuleLevelMeter, AWindowWithoutSamplesEmitsNothing) {
  const auto t0 = std::chrono::steady_clock::time_point{} + 1s;
  CapsuleLevelState state;
  state.reset(t0);
  EXPECT_FALSE(capsule_level_step(state, 0.0f, 0, t0 + 200ms).has_value());
}

}  // namespace
}  // namespace talvoro::platform::macos
