// The runtime as the start-up makes it, over the services and handles of a start, on a scripted
// microphone: the stop ends the captures of the front the runtime records through, and returns only
// once they have let go of the runtime's channels.

#include "app/bootstrap/runtime_startup.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

#include <gtest/gtest.h>

#include "platform/windows/audio/windows_audio_capture.hpp"
#include "support/eventually.hpp"
#include "support/fake_audio_host.hpp"
#include "support/fake_environment.hpp"
#include "support/framework_host.hpp"
#include "support/log_capture.hpp"
#include "support/storage_sandbox.hpp"

namespace talvoro::testing {
namespace {

using namespace std::chrono_literals;

// Long enough that a stop which does not wait for the release returns well before it ends.
constexpr std::chrono::milliseconds kSlowRelease = 300ms;
// The stop's limit in these tests: far past the slow release, so that only a stop that does not wait
// returns before it.
constexpr std::chrono::milliseconds kGenerousStopLimit = 10s;

class RuntimeStartupTest : public StorageSandbox, public ::testing::Test {
 protected:
  ~RuntimeStartupTest() override {
    if (handles_) {
      app::bootstrap::stop_runtime(*handles_);
      // A capture still closing posts into the runtime's channels: it goes before their handlers do.
      if (handles_->audio_capture) {
        (void)handles_->audio_capture->captures_released_by(std::chrono::steady_clock::now() + kGenerousStopLimit);
      }
    }
    async_runtime_.shutdown();
  }

  // The services of a start over the data folder, the runtime's handles on the scripted microphone, and
  // the runtime started over them.
  void start() {
    services_ = app::bootstrap::create_services({.user_data_dir = data_dir(),
                                                 .config_paths = adapters::RuntimeConfigPaths(configs()),
                                                 .database_options = {.busy_timeout = 20ms},
                                                 .env = fake_environment({{"PROXY_URL", "http://127.0.0.1:9"}})});
    core::RuntimeCommandQueue queue = core::make_runtime_command_queue();
    handles_ = app::bootstrap::make_runtime_handles(queue.sender);
    handles_->audio_host = host_;
    app::bootstrap::start_runtime(*services_, *handles_, std::move(queue.receiver), async_runtime_, running_.app());
  }

  // The answer to a capture started on the front the handles hold, once its stream runs.
  platform::CaptureStartResult capture() {
    auto answer = handles_->audio_capture->start_capture_async(64, std::nullopt);
    std::optional<platform::CaptureStartResult> started;
    if (!eventually([&] { return (started = answer.try_receive()).has_value(); })) {
      return std::unexpected(std::string("no answer"));
    }
    EXPECT_TRUE(eventually([&] {
      return std::ranges::any_of(mic_->streams(), [](const auto& stream) { return stream->started(); });
    }));
    return std::move(*started);
  }

  bool every_started_stream_released() const {
    return std::ranges::all_of(mic_->streams(),
                               [](const auto& stream) { return !stream->started() || stream->released(); });
  }

  LogCapture log_;
  std::shared_ptr<FakeAudioHost> host_ = std::make_shared<FakeAudioHost>();
  std::shared_ptr<FakeInputDevice> mic_ = host_->add_device(
      "mic-1", "Built-in Microphone", fake_config(48000, 1, platform::audio_input::SampleFormat::F32));
  // Outlives the runtime and the application: the services hold executors of it.
  common::AsyncRuntime async_runtime_;
  RunningApp running_{framework::Builder()};
  std::optional<app::bootstrap::BootstrappedServices> services_;
  std::optional<app::bootstrap::RuntimeHandles> handles_;
};

// The start puts the runtime's capture front in the handles, so that the stop reaches its captures: one
// running when the stop comes has ended and let go of the runtime's channels once the stop returns.
TEST_F(RuntimeStartupTest, TheStopEndsTheRuntimesCapture) {
  start();
  ASSERT_NE(handles_->audio_capture, nullptr) << "the start left the runtime's capture front out of the handles";
  const platform::CaptureStartResult session = capture();
  ASSERT_TRUE(session.has_value()) << session.error();

  app::bootstrap::stop_runtime(*handles_, kGenerousStopLimit);
  EXPECT_TRUE(handles_->audio_capture->captures_released_by(std::chrono::steady_clock::now()))
      << "a capture still held the runtime's channels after the stop";
  EXPECT_TRUE(every_started_stream_released());
}

// A microphone that takes a while to close: the stop waits for it within its limit, so that nothing
// posts into the runtime's channels once it has returned, and logs no capture left running.
TEST_F(RuntimeStartupTest, TheStopWaitsForASlowCaptureRelease) {
  mic_->delay_releases(kSlowRelease);
  start();
  ASSERT_NE(handles_->audio_capture, nullptr);
  const platform::CaptureStartResult session = capture();
  ASSERT_TRUE(session.has_value()) << session.error();

  app::bootstrap::stop_runtime(*handles_, kGenerousStopLimit);
  EXPECT_TRUE(every_started_stream_released()) << "the stop returned while the microphone was still closing";
  EXPECT_TRUE(handles_->audio_capture->captures_released_by(std::chrono::steady_clock::now()))
      << "a capture still held the runtime's channels after the stop";
  EXPECT_TRUE(log_.with_prefix("[runtime] audio capture still running").empty())
      << ::testing::PrintToString(log_.lines());
}

}  // namespace
}  // namespace talvoro::testing
