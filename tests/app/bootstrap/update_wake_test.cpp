/*
 * Checks the background update wake in two parts: the arithmetic that picks the next wake time,
 * with fixed time points, and the running loop, with a 20 ms period and a listener that collects
 * the emitted events.
 */
#include "app/bootstrap/update_wake.hpp"

#include <gtest/gtest.h>

#include "common/async_runtime/async_runtime.hpp"
#include "support/eventually.hpp"
#include "support/framework_host.hpp"

namespace talvoro::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(UpdateWakeTest, TheNextWakeKeepsToTheGridAndSkipsMissedPeriods) {
  const Clock::time_point first{900s};
  struct Case {
    const char* label;
    Clock::duration now;
    Clock::duration next;
  };
  const Case cases[] = {
      {"before the first", 10s, 900s},         {"at the first", 900s, 1800s},
      {"just after", 901s, 1800s},             {"one period late", 1800s, 2700s},
      {"after a long sleep", 9000s + 1s, 9900s},
  };
  for (const auto& c : cases) {
    // Wakes lie at 900, 1800, 2700 and so on. A time exactly on the grid gives the following
    // point, and 9001 s gives 9900 s, not a burst for the periods missed.
    EXPECT_EQ(app::bootstrap::next_update_wake(first, 900s, Clock::time_point{c.now}), Clock::time_point{c.next})
        << c.label;
  }
}

TEST(UpdateWakeTest, EveryTickWakesEveryWindowWithoutPayload) {
  RunningApp running{framework::Builder()};
  std::vector<framework::EmittedEvent> events;
  std::mutex mutex;
  running.app().listen([&](const framework::EmittedEvent& event) {
    // The loop emits from the runtime while the test thread reads, so both sides take the mutex.
    std::lock_guard lock(mutex);
    events.push_back(event);
  });
  common::AsyncRuntime async_runtime;
  const auto wake = app::bootstrap::spawn_background_update_wake_loop(running.app(), async_runtime.runtime_executor(), 20ms);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return events.size() >= 2;
  }));
  wake.abort();
  ASSERT_TRUE(wake.wait_for(1000ms));
  std::lock_guard lock(mutex);
  EXPECT_EQ(events[0], (framework::EmittedEvent{"background_update_wake", std::nullopt, nullptr}));
}

}  // namespace
}  // namespace talvoro::testing
