// The bounded quit ends the process: each case runs in a child process of its own, which the quit
// ends, and the parent reads its status and what it wrote.

#include "app/bootstrap/reliable_quit.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "app/read_model/app_services.hpp"
#include "common/log.hpp"
#include "support/app_services.hpp"
#include "support/manual_clock.hpp"
#include "framework/application.hpp"

namespace talvoro::testing {
namespace {

using namespace std::chrono_literals;

const app::bootstrap::QuitTimings kShort{.watchdog = 2000ms, .ducking_wait = 50ms, .ducking_poll = 10ms};

struct Child {
  std::shared_ptr<common::Guarded<bool>> ducking = std::make_shared<common::Guarded<bool>>(false);
  framework::Application application = framework::Builder().build(std::make_shared<framework::Context>());
};

// In the child: the quit asked from the main thread's loop; answers the status the loop ended with.
int quit_from_the_loop(Child& child, const app::bootstrap::QuitTimings& timings = kShort) {
  const framework::AppHandle app = child.application.handle();
  (void)app.run_on_main_thread([app, timings] { app::bootstrap::request_reliable_quit(app, timings); });
  const auto outcome = child.application.run();
  return outcome ? outcome->exit_code : 1;
}

// The child's status when the ducking is still held once the loop has ended: the restore must clear the
// shared flag, not only write its lines.
constexpr int kStillDucked = 3;

// A bundle whose only live field is the ducking slot, the one the quit reads.
void register_ducking(Child& child) {
  app::AppServices services = bare_app_services(core::make_runtime_command_queue().sender);
  services.audio_ducking_handle = child.ducking;
  child.application.handle().manage(std::make_shared<app::AppServices>(std::move(services)));
}

class ReliableQuitTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ReliableQuitTest, ActiveDuckingIsReleasedBeforeTheExit) {
  EXPECT_EXIT(
      {
        Child child;
        register_ducking(child);
        **child.ducking->lock() = true;
        const int status = quit_from_the_loop(child);
        framework::end_process(**child.ducking->lock() ? kStillDucked : status);
      },
      ::testing::ExitedWithCode(0),
      "收到 quit 菜单事件，启动有界退出流程(.|\n)*等待 audio ducking 恢复(.|\n)*audio ducking 已恢复(.|\n)*发送退出请求");
}

// In the child: a thread takes the ducking lock and holds it until the process ends.
void hold_the_ducking_lock(Child& child) {
  auto locked = std::make_shared<std::promise<void>>();
  std::thread([ducking = child.ducking, locked] {
    auto held = ducking->lock();
    locked->set_value();
    std::promise<void>().get_future().wait();
  }).detach();
  locked->get_future().wait();
}

// The orderly exit must come first: had the quit waited on the lock, the watchdog would have ended
// the child, and it says so. (The parent's clock would also count the child's own start.)
TEST_F(ReliableQuitTest, AHeldDuckingLockCostsOnlyTheBoundedWait) {
  EXPECT_EXIT(
      {
        Child child;
        register_ducking(child);
        hold_the_ducking_lock(child);
        framework::end_process(quit_from_the_loop(child));
      },
      ::testing::ExitedWithCode(0),
      ::testing::AllOf(::testing::ContainsRegex("等待 audio_ducking_handle 超时，继续退出(.|\n)*发送退出请求"),
                       ::testing::Not(::testing::HasSubstr("quit watchdog"))));
}

// The wait of a quit as shipped, on a clock that moves only by the cleanup's own pauses: the timeout
// line comes once the clock has moved by exactly the half second, then the exit is asked for.
TEST_F(ReliableQuitTest, AHeldDuckingLockTimesOutAfterHalfASecond) {
  EXPECT_EXIT(
      {
        Child child;
        register_ducking(child);
        hold_the_ducking_lock(child);
        testing::ManualClock clock;
        const auto start = clock.steady_now();
        const int status = quit_from_the_loop(child, {.clock = &clock, .pause = [&clock](std::chrono::milliseconds step) {
                                                        clock.advance(step);
                                                      }});
        // After the quit's lines, which the log's own thread writes.
        common::log::flush_within(std::chrono::seconds(10));
        std::fprintf(stderr, "waited %lld ms\n",
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                clock.steady_now() - start)
                                                .count()));
        framework::end_process(status);
      },
      ::testing::ExitedWithCode(0),
      "等待 audio_ducking_handle 超时，继续退出(.|\n)*发送退出请求(.|\n)*waited 500 ms\n");
}

TEST_F(ReliableQuitTest, WithoutTheServiceBundleTheRestoreIsSkipped) {
  EXPECT_EXIT(
      {
        Child child;
        framework::end_process(quit_from_the_loop(child));
      },
      ::testing::ExitedWithCode(0), "跳过 audio ducking 恢复(.|\n)*发送退出请求");
}

TEST_F(ReliableQuitTest, TheWatchdogEndsAProcessWhoseLoopNeverExits) {
  EXPECT_EXIT(
      {
        Child child;
        app::bootstrap::request_reliable_quit(child.application.handle(),
                                              {.watchdog = 200ms, .ducking_wait = 50ms, .ducking_poll = 10ms});
        std::promise<void>().get_future().wait();  // the event loop never runs
      },
      ::testing::ExitedWithCode(0), "quit watchdog 直接结束进程");
}

}  // namespace
}  // namespace talvoro::testing
