// The stop signals as shipped: the first one starts the stop's watchdog with the stop's budget.

#include "main/stop_signals.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "framework/application.hpp"

namespace talvoro::main {
namespace {

using namespace std::chrono_literals;

// In a child whose event loop never runs, so that the stop asked for never ends: the watchdog cuts it
// off three seconds after the signal, with status 0 and its line. The parent's clock also counts the
// child's own start, so the bound above leaves room for that.
TEST(StopSignalsTest, AStopThatNeverEndsIsCutOffThreeSecondsAfterTheSignal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EXIT(
      {
        block_stop_signals();
        framework::Application application = framework::Builder().build(std::make_shared<framework::Context>());
        watch_stop_signals(application.handle());
        kill(getpid(), SIGTERM);
        std::promise<void>().get_future().wait();
      },
      ::testing::ExitedWithCode(0), "\\[runtime\\] the stop did not end within 3000 ms; the watchdog ends the process");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, 3s);
  EXPECT_LT(elapsed, 6s);
}

}  // namespace
}  // namespace talvoro::main
