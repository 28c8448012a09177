// The stop signals as shipped: the first one starts the stop's watchdog with the stop's budget, and one
// that comes before the application exists is kept for it.

#include "main/stop_signals.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <expected>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/bootstrap/stop_budget.hpp"
#include "framework/application.hpp"
#include "support/child_process.hpp"
#include "support/eventually.hpp"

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
        StopSignalWatch::start().attach(application.handle());
        kill(getpid(), SIGTERM);
        std::promise<void>().get_future().wait();
      },
      ::testing::ExitedWithCode(0), "\\[runtime\\] the stop did not end within 3000 ms; the watchdog ends the process");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, 3s);
  EXPECT_LT(elapsed, 6s);
}

// The same with standard error into a pipe that nobody reads and that is full: the watchdog's line
// cannot be written, and the watchdog still ends the process on time. A watchdog that waited for the
// output would leave the child to its own bound, which ends it with status 3.
TEST(StopSignalsTest, TheWatchdogEndsTheProcessOnTimeWhileNobodyReadsTheOutput) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EXIT(
      {
        block_stop_signals();
        std::thread([] {
          std::this_thread::sleep_for(20s);
          std::_Exit(3);
        }).detach();
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0 || ::dup2(pipe_fds[1], STDERR_FILENO) < 0) {
          std::_Exit(4);
        }
        testing::fill_pipe(pipe_fds[0]);
        framework::Application application = framework::Builder().build(std::make_shared<framework::Context>());
        StopSignalWatch::start().attach(application.handle());
        kill(getpid(), SIGTERM);
        std::promise<void>().get_future().wait();
      },
      ::testing::ExitedWithCode(0), "");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, 3s);
  EXPECT_LT(elapsed, 6s);
}

// A signal that comes before the application exists, as during the context's build: the watch keeps it,
// and the application's run, once the watch knows it, ends before its setup with status 0. At once, not
// by the watchdog, which ends a run left going with the same status: the child, its own start included,
// ends well before the watchdog's time, with room for a sanitizer on a loaded machine.
TEST(StopSignalsTest, ASignalBeforeTheApplicationExistsEndsItsRunBeforeTheSetup) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EXIT(
      {
        block_stop_signals();
        const StopSignalWatch watch = StopSignalWatch::start();
        kill(getpid(), SIGTERM);
        const bool seen = testing::eventually([&] { return watch.stop_requested(); });
        bool setup_ran = false;
        framework::Builder builder;
        builder.setup([&](const framework::AppHandle&) -> std::expected<void, std::string> {
          setup_ran = true;
          return {};
        });
        framework::Application application = builder.build(std::make_shared<framework::Context>());
        watch.attach(application.handle());
        const auto outcome = application.run();
        std::_Exit(seen && outcome && outcome->exit_code == 0 && !setup_ran ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, app::bootstrap::kStopWatchdog / 2)
      << "the run went on until the watchdog ended it";
}

}  // namespace
}  // namespace talvoro::main
