#include "platform/macos/permissions/input_monitoring_at_launch.hpp"

#include <gtest/gtest.h>

namespace talvoro::platform::macos::permissions {
namespace {

// Process-wide and written once: a permission granted after the launch never changes the snapshot.
TEST(InputMonitoringAtLaunchTest, TheFirstAnswerStaysForTheProcess) {
  EXPECT_FALSE(input_monitoring_at_launch()) << "false until the launch's answer is recorded";
  record_input_monitoring_at_launch(false);
  record_input_monitoring_at_launch(true);
  EXPECT_FALSE(input_monitoring_at_launch());
}

}  // namespace
}  // namespace talvoro::platform::macos::permissions
