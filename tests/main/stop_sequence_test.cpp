// The stop of the application over its real parts: the local bridge goes before the runtime's tasks
// stop, and a job the asynchronous runtime's shutdown gave up on keeps the services it may use.

#include "main/stop_sequence.hpp"

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "framework/bridge/bridge_client.hpp"
#include "framework/bridge/bridge_server.hpp"
#include "support/eventually.hpp"
#include "support/framework_host.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace talvoro::main {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

struct BridgeAtStop {
  std::atomic<bool> waiting{false};
  std::promise<bool> reachable;
};

// Stands in for the command loop: it waits until it is aborted, and then notes whether a client could
// still reach the bridge.
boost::asio::awaitable<void> loop_noting_the_bridge(std::filesystem::path socket, std::shared_ptr<BridgeAtStop> note) {
  boost::asio::steady_timer never(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
  note->waiting = true;
  try {
    co_await never.async_wait(boost::asio::use_awaitable);
  } catch (...) {
    note->reachable.set_value(framework::BridgeClient::connect(socket).has_value());
    throw;
  }
}

TEST(StopSequenceTest, TheBridgeIsClosedBeforeTheRuntimesTasksStop) {
  testing::TempDir folder;
  const std::filesystem::path socket = folder.path() / "bridge" / "talvoro.sock";
  testing::RunningApp running{framework::Builder()};
  auto started_bridge = framework::BridgeServer::start(running.app(), socket);
  ASSERT_TRUE(started_bridge.has_value()) << started_bridge.error();
  std::unique_ptr<framework::BridgeServer> bridge = std::move(*started_bridge);
  ASSERT_TRUE(framework::BridgeClient::connect(socket).has_value());

  common::AsyncRuntime async_runtime;
  auto note = std::make_shared<BridgeAtStop>();
  std::future<bool> reachable = note->reachable.get_future();
  StartedServices started;
  started.runtime = app::bootstrap::RuntimeHandles{.command_sender = core::make_runtime_command_queue().sender,
                                                   .recording_state = nullptr,
                                                   .read_model = nullptr,
                                                   .audio_ducking = nullptr,
                                                   .audio_host = nullptr,
                                                   .command_loop = async_runtime.spawn(loop_noting_the_bridge(socket, note))};
  ASSERT_TRUE(eventually([&] { return note->waiting.load(); }));

  EXPECT_EQ(stop_application({bridge, started, async_runtime}), StopOutcome::Stopped);
  ASSERT_EQ(reachable.wait_for(0s), std::future_status::ready) << "the loop was never aborted";
  EXPECT_FALSE(reachable.get()) << "a client still reached the bridge while the runtime's tasks stopped";
  EXPECT_EQ(bridge, nullptr);
}

// The job holds the desktop by reference, as the runtime's blocking jobs hold the services.
TEST(StopSequenceTest, AJobLeftRunningKeepsTheServicesItMayUse) {
  StartedServices started;
  started.services.emplace();
  started.services->desktop = std::make_shared<platform::HostDesktop>();
  const std::weak_ptr<platform::HostDesktop> desktop = started.services->desktop;
  common::AsyncRuntime async_runtime(2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> busy{false};
  async_runtime.spawn_blocking([&busy, released, &used = *started.services->desktop] {
    busy = true;
    released.wait();
    (void)used;
  });
  ASSERT_TRUE(eventually([&] { return busy.load(); }));

  std::unique_ptr<framework::BridgeServer> no_bridge;
  testing::LogCapture log;
  EXPECT_EQ(stop_application({no_bridge, started, async_runtime}), StopOutcome::JobsLeftRunning);
  EXPECT_EQ(log.with_prefix("[runtime] blocking pool threads still inside a job").size(), 1u)
      << ::testing::PrintToString(log.lines());
  EXPECT_FALSE(desktop.expired()) << "the services went while a job could still use them";
  release.set_value();
}

}  // namespace
}  // namespace talvoro::main
