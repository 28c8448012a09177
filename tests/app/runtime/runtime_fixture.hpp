#pragma once

// A runtime over test doubles, with its loop running on a real asynchronous runtime, the events on a
// recorder and the log lines captured.

#include <memory>
#include <optional>
#include <string>

#include "app/runtime/app_runtime.hpp"
#include "support/doubles/help_me_do_doubles.hpp"
#include "support/doubles/injection_doubles.hpp"
#include "support/doubles/speech_doubles.hpp"
#include "support/doubles/text_doubles.hpp"
#include "support/event_recorder.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/manual_clock.hpp"
#include "support/manual_timers.hpp"
#include "support/temp_dir.hpp"

namespace talvoro::testing {

class RuntimeFixture {
 public:
  // Telemetry writes its files into `telemetry_dir`, and its rows into `telemetry_database` when given.
  explicit RuntimeFixture(std::shared_ptr<core::TelemetryStore> telemetry_database = nullptr);
  // Stops the loop as the shutdown does, so the runtime goes before the services it holds.
  ~RuntimeFixture();
  RuntimeFixture(const RuntimeFixture&) = delete;
  RuntimeFixture& operator=(const RuntimeFixture&) = delete;

  // Moves the runtime into its loop on the runtime context.
  void start_loop();
  // Aborts the loop and waits (a bounded real wait) until it has returned; true when it did.
  bool stop_loop();
  // The log line has been written (at most a bounded real wait).
  bool logged(const std::string& line) const;

  // Runs one of the runtime's entry points on the runtime context (the loop must not be running).
  common::JoinHandle<void> run(boost::asio::awaitable<void> entry_point);
  // Waits (a bounded real wait) until the entry point has returned; true when it did.
  static bool finished(const common::JoinHandle<void>& entry_point);

  LogCapture log;
  ManualClock clock;
  ManualTimers timers{clock};
  TempDir telemetry_dir;
  std::shared_ptr<core::TelemetryService> telemetry;
  common::AsyncRuntime async_runtime;
  framework::AppHandle app;
  EventRecorder events{app};
  app::SharedReadModel read_model = app::make_shared_read_model();
  std::shared_ptr<core::PreferencesService> preferences = std::make_shared<core::PreferencesService>(nullptr);
  std::shared_ptr<FakeHelpMeDoTaskManager> help_me_do = std::make_shared<FakeHelpMeDoTaskManager>();
  std::shared_ptr<FakeResultCenter> result_center = std::make_shared<FakeResultCenter>();
  app::AudioDuckingHandle ducking = std::make_shared<common::Guarded<bool>>(false);
  std::shared_ptr<core::RecordingStateFlag> recording_state = std::make_shared<core::RecordingStateFlag>();
  std::shared_ptr<FakeAudioCapture> audio_capture = std::make_shared<FakeAudioCapture>();
  core::RuntimeCommandQueue queue = core::make_runtime_command_queue();
  core::RuntimeCommandSender sender = queue.sender;

  // What the trigger keys and the result card use.
  std::shared_ptr<FakeWaitingInsertManager> waiting_insert = std::make_shared<FakeWaitingInsertManager>();
  std::shared_ptr<FakePostInsertActionManager> post_insert = std::make_shared<FakePostInsertActionManager>();
  std::shared_ptr<FakeFocusProvider> focus = std::make_shared<FakeFocusProvider>();
  std::shared_ptr<FakeContextRouter> router = std::make_shared<FakeContextRouter>();
  // Valid until the loop is started; afterwards only while the loop waits for its next command.
  app::AppRuntime* runtime = nullptr;

 private:
  std::unique_ptr<app::AppRuntime> owned_;
  std::optional<common::JoinHandle<void>> loop_;
};

}  // namespace talvoro::testing
