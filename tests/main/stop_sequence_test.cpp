// The stop of the application over its real parts: the local bridge goes before the runtime's tasks
// stop, the microphone's capture has let go of the runtime's channels before the asynchronous runtime
// shuts down, and a job the asynchronous runtime's shutdown gave up on keeps the services it may use.

#include "main/stop_sequence.hpp"

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <stop_token>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "framework/bridge/bridge_client.hpp"
#include "framework/bridge/bridge_server.hpp"
#include "platform/macos/audio/macos_audio_capture.hpp"
#include "support/eventually.hpp"
#include "support/fake_audio_host.hpp"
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

// Stands in for the streaming run: it awaits the capture's frames on the runtime's context, and is not
// one of the tasks the stop aborts.
boost::asio::awaitable<void> await_the_frames(core::AudioFrameReceiver frames) {
  while (const auto frame = co_await frames.receive()) {
  }
}

// A recording streams when the stop comes, and nothing but the stop ends its capture: when the
// asynchronous runtime's shutdown begins, no capture holds a sender that could post into the runtime's
// queues while their handlers are destroyed.
TEST(StopSequenceTest, TheCaptureHasLetGoOfTheRuntimesChannelsWhenTheRuntimeShutsDown) {
  auto host = std::make_shared<testing::FakeAudioHost>();
  const auto mic = host->add_device("mic-1", "Built-in Microphone",
                                    testing::fake_config(48000, 1, platform::audio_input::SampleFormat::F32));
  auto capture = platform::macos::MacosAudioCapture::with_app_handle(std::nullopt, host, {.prewarm_enabled = false});
  auto answer = capture->start_capture_async(64, std::nullopt);
  std::optional<platform::CaptureStartResult> started_capture;
  ASSERT_TRUE(eventually([&] { return (started_capture = answer.try_receive()).has_value(); }));
  ASSERT_TRUE(started_capture->has_value()) << started_capture->error();
  core::AudioSession& session = **started_capture;

  common::AsyncRuntime async_runtime;
  (void)async_runtime.spawn(await_the_frames(std::move(session.frames)));
  std::optional<bool> released_at_shutdown;
  const std::stop_callback at_shutdown(async_runtime.stopping(), [&] {
    released_at_shutdown = capture->captures_released_by(std::chrono::steady_clock::now());
  });
  StartedServices started;
  started.runtime = app::bootstrap::RuntimeHandles{.command_sender = core::make_runtime_command_queue().sender,
                                                   .recording_state = nullptr,
                                                   .read_model = nullptr,
                                                   .audio_ducking = nullptr,
                                                   .audio_host = host,
                                                   .audio_capture = capture};

  std::unique_ptr<framework::BridgeServer> no_bridge;
  EXPECT_EQ(stop_application({no_bridge, started, async_runtime}), StopOutcome::Stopped);
  EXPECT_EQ(released_at_shutdown, std::optional<bool>(true));
  EXPECT_TRUE(mic->last_stream()->released());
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
