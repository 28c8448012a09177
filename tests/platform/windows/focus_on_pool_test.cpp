// Focus calls made from the runtime's task run on the blocking pool: while a restore polls, the task's
// thread goes on handling other work.

#include "platform/windows/focus/focus_on_pool.hpp"

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "platform/macos/focus/mac_focus.hpp"
#include "support/io_thread.hpp"
#include "support/manual_clock.hpp"
#include "support/manual_timers.hpp"

namespace talvoro::platform {
namespace {

using namespace std::chrono_literals;

boost::asio::awaitable<int> other_work() { co_return 7; }

TEST(FocusOnPool, ARestoreThatIsStillPollingDoesNotHoldTheCallersThread) {
  testing::ManualClock clock;
  std::promise<void> open_gate;
  std::shared_future<void> gate = open_gate.get_future().share();
  std::atomic<int> polls_started{0};
  HostDesktop desktop(HostTime{&clock, [&](std::chrono::milliseconds step) {
                                 ++polls_started;
                                 gate.wait();
                                 clock.advance(step);
                               }});
  HostApplication notes;
  notes.pid = 7;
  notes.bundle_id = "com.example.notes";
  notes.name = "Notes";
  desktop.launch(notes);

  auto focus = std::make_shared<MacFocus>(desktop);
  boost::asio::thread_pool pool(1);
  testing::IoThread runtime_thread;

  auto restored = boost::asio::co_spawn(
      runtime_thread.executor(),
      activate_app_on_pool(focus, pool.get_executor(), core::FocusSnapshot{"Notes", "com.example.notes", ""}),
      boost::asio::use_future);
  while (polls_started.load() == 0) {
    std::this_thread::yield();
  }
  // The restore sleeps in its first poll on the pool; the runtime's thread still runs other work.
  EXPECT_EQ(runtime_thread.run(other_work()), 7);
  EXPECT_EQ(restored.wait_for(0ms), std::future_status::timeout);

  open_gate.set_value();
  EXPECT_TRUE(restored.get());
  testing::ManualTimers timers(clock);
  auto captured = boost::asio::co_spawn(runtime_thread.executor(),
                                        capture_frontmost_on_pool(focus, pool.get_executor(), timers, 3000ms),
                                        boost::asio::use_future);
  EXPECT_EQ(captured.get(), (core::FocusSnapshot{"Notes", "com.example.notes", ""}));
  pool.join();
}

}  // namespace
}  // namespace talvoro::platform
