// The asynchronous caret and full-text reads over the desktop model: the read slot, the time limits
// with a hung application, and the size cap of the full text. Waits run on manual timers; the blocking
// reads run on a real pool, where a hang really blocks a thread.

#include "platform/windows/uia_context/uia_context_service.hpp"

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "platform/macos/ax_context/ax_context.hpp"
#include "support/desktop_model.hpp"
#include "support/eventually.hpp"
#include "support/io_thread.hpp"
#include "support/log_capture.hpp"
#include "support/manual_timers.hpp"

namespace talvoro::platform {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

class UiaContextServiceTest : public ::testing::Test {
 protected:
  UiaContextServiceTest()
      : notes(model.open_editor("com.example.notes", "Notes", "hello")),
        service(std::make_shared<AxContext>(model.desktop), pool.get_executor(), timers, slot) {}

  ~UiaContextServiceTest() override {
    model.desktop.release_ax_reads();
    pool.join();
  }

  std::future<UiaContext> start_context_read() {
    return boost::asio::co_spawn(io.executor(), service.read_context_from_focused_window(), boost::asio::use_future);
  }
  std::future<std::optional<std::string>> start_full_text_read() {
    return boost::asio::co_spawn(io.executor(), service.read_full_text_from_window(), boost::asio::use_future);
  }
  // Moves the manual timers once the read waits on one.
  void advance_when_waiting(std::chrono::milliseconds step) {
    ASSERT_TRUE(eventually([&] { return timers.pending() == 1; }));
    timers.advance(step);
  }

  testing::DesktopModel model;
  HostPid notes;
  testing::ManualClock timer_clock;
  testing::ManualTimers timers{timer_clock};
  boost::asio::thread_pool pool{2};
  std::shared_ptr<common::AsyncSemaphore> slot = common::AsyncSemaphore::create(1);
  UiaContextService service;
  testing::IoThread io;
};

TEST_F(UiaContextServiceTest, AReadReturnsTheContextAndLogsOnlyItsLengths) {
  testing::LogCapture log;
  EXPECT_EQ(start_context_read().get(), (UiaContext{"hello", {}, {}, InsertMode::Append, UiaProbeSource::TextPattern}));
  EXPECT_EQ(log.with_prefix("[uia]"),
            std::vector<std::string>{"[uia] result: probe=TextPattern, mode=Append, before_len=5, after_len=0, selected_len=0"});
  EXPECT_EQ(start_full_text_read().get(), "hello");
  EXPECT_EQ(slot->available(), 1u);
}

TEST_F(UiaContextServiceTest, AHungReadHitsItsTimeLimitAndKeepsTheSlotUntilItEnds) {
  model.desktop.hang_ax_reads();
  testing::LogCapture log;

  auto hung = start_context_read();
  ASSERT_TRUE(eventually([&] { return model.desktop.ax_reads_hanging() == 1; }));
  advance_when_waiting(120ms);
  EXPECT_EQ(hung.get(), UiaContext::failed());
  EXPECT_TRUE(log.contains("[uia] read timeout (120ms) → default"));

  // The hung read still holds the slot: later reads give up after their 30 ms wait for it.
  auto refused = start_context_read();
  advance_when_waiting(30ms);
  EXPECT_EQ(refused.get(), UiaContext::failed());
  EXPECT_TRUE(log.contains("[uia] semaphore acquire timeout (30ms) → skip"));
  auto refused_full_text = start_full_text_read();
  advance_when_waiting(30ms);
  EXPECT_EQ(refused_full_text.get(), std::nullopt);

  // Once the application answers, the slot is free again and reads work.
  model.desktop.release_ax_reads();
  ASSERT_TRUE(eventually([&] { return slot->available() == 1; }));
  EXPECT_EQ(start_context_read().get().probe, UiaProbeSource::TextPattern);
}

TEST_F(UiaContextServiceTest, ASlowApplicationBlocksTheReadingThreadButNotTheCaller) {
  model.desktop.set_ax_read_latency(2ms);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(start_context_read().get().probe, UiaProbeSource::TextPattern);
  // Seven attribute reads, each really waited for on a thread of the pool.
  EXPECT_GE(std::chrono::steady_clock::now() - before, 14ms);
  EXPECT_EQ(model.desktop.ax_reads_started(), 7u);
}

TEST_F(UiaContextServiceTest, AHungFullTextReadGivesUpAfterItsLimit) {
  model.desktop.hang_ax_reads();
  auto hung = start_full_text_read();
  ASSERT_TRUE(eventually([&] { return model.desktop.ax_reads_hanging() == 1; }));
  ASSERT_TRUE(eventually([&] { return timers.pending() == 1; }));
  timers.advance(149ms);
  EXPECT_EQ(hung.wait_for(0ms), std::future_status::timeout);
  timers.advance(1ms);
  EXPECT_EQ(hung.get(), std::nullopt);
}

TEST_F(UiaContextServiceTest, TheFullTextIsDroppedAboveFiveThousandCharacters) {
  for (const std::size_t chars : {std::size_t{5000}, std::size_t{5001}, std::size_t{6000}}) {
    SCOPED_TRACE(chars);
    std::string value;
    for (std::size_t i = 0; i < chars; ++i) {
      value += "字";
    }
    model.desktop.edit(notes, [&](HostApplication& app) { app.field = HostTextField(value); });
    const auto text = start_full_text_read().get();
    EXPECT_EQ(text.has_value(), chars <= 5000);
    // The caret context of the same field still works.
    EXPECT_EQ(start_context_read().get().probe, UiaProbeSource::TextPattern);
  }
}

TEST_F(UiaContextServiceTest, AClosedSlotSkipsTheRead) {
  slot->close();
  testing::LogCapture log;
  EXPECT_EQ(start_context_read().get(), UiaContext::failed());
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[uia] semaphore closed → skip"});
  EXPECT_EQ(start_full_text_read().get(), std::nullopt);
  EXPECT_EQ(model.desktop.ax_reads_started(), 0u);
}

}  // namespace
}  // namespace talvoro::platform
