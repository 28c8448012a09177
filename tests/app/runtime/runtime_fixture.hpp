#pragma once

// A runtime over test doubles, with its loop running on a real asynchronous runtime, the events on a
// recorder and the log lines captured.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/runtime/app_runtime.hpp"
#include "core/help_me_do_task_manager/in_memory_help_me_do_task_manager.hpp"
#include "platform/host/host_desktop.hpp"
#include "platform/host/host_keychain.hpp"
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

// Where the commands the runtime posts to itself (timers, recognition results) go: to its own loop, or
// to `posted`, for tests that call the runtime's entry points with the loop not running.
enum class PostedCommands { ToLoop, ToTest };

class RuntimeFixture {
 public:
  // Telemetry writes its files into `telemetry_dir`, and its rows into `telemetry_database` when given.
  // The blocking pool has `blocking_threads` threads (one: its jobs run in the order they reach it).
  explicit RuntimeFixture(std::shared_ptr<core::TelemetryStore> telemetry_database = nullptr,
                          PostedCommands posted_commands = PostedCommands::ToLoop,
                          std::size_t blocking_threads = common::AsyncRuntime::kDefaultBlockingThreads);
  // Stops the loop as the shutdown does, so the runtime goes before the services it holds, then the
  // asynchronous runtime, so that no task runs while the members go.
  ~RuntimeFixture();
  RuntimeFixture(const RuntimeFixture&) = delete;
  RuntimeFixture& operator=(const RuntimeFixture&) = delete;

  // Moves the runtime into its loop on the runtime context.
  void start_loop();
  // Aborts the loop and waits (a bounded real wait) until it has returned; true when it did.
  bool stop_loop();
  // The log line has been written (at most a bounded real wait).
  bool logged(const std::string& line) const;

  // The recording services over the members below; the constructor installs them.
  app::RecordingServices recording_services();
  // Runs one of the runtime's entry points on the runtime context (the loop must not be running).
  common::JoinHandle<void> run(boost::asio::awaitable<void> entry_point);
  // Waits (a bounded real wait) until the entry point has returned; true when it did.
  static bool finished(const common::JoinHandle<void>& entry_point);
  // The next command the runtime posted to `posted` (at most a bounded real wait).
  std::optional<core::RuntimeCommand> next_posted();
  // Waits until `count` sleeps are pending, then advances the timers by `step`.
  void advance_when_pending(std::size_t count, std::chrono::milliseconds step);

  LogCapture log;
  ManualClock clock;
  // Before the timers: a pending sleep's timer belongs to the runtime context and must go first.
  common::AsyncRuntime async_runtime;
  ManualTimers timers{clock};
  TempDir telemetry_dir;
  std::shared_ptr<core::TelemetryService> telemetry;
  framework::AppHandle app;
  EventRecorder events{app};
  app::SharedReadModel read_model = app::make_shared_read_model();
  std::shared_ptr<core::PreferencesService> preferences = std::make_shared<core::PreferencesService>(nullptr);
  std::shared_ptr<core::InMemoryHelpMeDoTaskManager> help_me_do =
      std::make_shared<core::InMemoryHelpMeDoTaskManager>(clock);
  std::shared_ptr<FakeLocalIntentRouter> intent_router = std::make_shared<FakeLocalIntentRouter>();
  std::shared_ptr<FakeResultCenter> result_center = std::make_shared<FakeResultCenter>();
  app::AudioDuckingHandle ducking = std::make_shared<common::Guarded<bool>>(false);
  std::shared_ptr<core::RecordingStateFlag> recording_state = std::make_shared<core::RecordingStateFlag>();
  std::shared_ptr<FakeAudioCapture> audio_capture = std::make_shared<FakeAudioCapture>();
  core::RuntimeCommandQueue queue = core::make_runtime_command_queue();
  core::RuntimeCommandSender sender = queue.sender;
  core::RuntimeCommandQueue posted = core::make_runtime_command_queue();

  // What recording start and stop use.
  std::shared_ptr<FakeAsrOrchestrator> asr = std::make_shared<FakeAsrOrchestrator>();
  std::shared_ptr<FakeFocusProvider> focus = std::make_shared<FakeFocusProvider>();
  std::shared_ptr<FakeContextCaptureService> context_capture = std::make_shared<FakeContextCaptureService>();
  std::shared_ptr<FakeUiaContextReader> caret_reads = std::make_shared<FakeUiaContextReader>();
  std::shared_ptr<FakeContextRouter> router = std::make_shared<FakeContextRouter>();
  FakeDictionaryService* dictionary_entries = nullptr;  // inside `dictionary`
  std::shared_ptr<core::SharedDictionary> dictionary;
  std::shared_ptr<core::ProxyRoute> route;
  std::shared_ptr<core::http::ProxyCredentials> proxy_credentials;
  std::shared_ptr<platform::HostKeychain> keychain = std::make_shared<platform::HostKeychain>();
  std::shared_ptr<const platform::CredentialManager> credentials;
  std::shared_ptr<common::AsyncSemaphore> credential_lock = common::AsyncSemaphore::create(1);
  // The variables the runtime sees; set them before the call that reads them.
  std::map<std::string, std::string, std::less<>> environment;
  app::RecordingTimings recording_timings{};

  // What the trigger keys and the result card use.
  std::shared_ptr<FakeWaitingInsertManager> waiting_insert = std::make_shared<FakeWaitingInsertManager>();
  std::shared_ptr<FakePostInsertActionManager> post_insert = std::make_shared<FakePostInsertActionManager>();
  std::shared_ptr<FakeSelectionReplacer> selection_replacer = std::make_shared<FakeSelectionReplacer>();

  // What the text pipelines and the insert use. Change them before the call that reads them; the switch
  // and the rollout flag are copied in by `install_text_services`.
  std::shared_ptr<FakeRuleEngine> rule_engine = std::make_shared<FakeRuleEngine>();
  std::shared_ptr<FakeOrganizer> organizer = std::make_shared<FakeOrganizer>();
  std::shared_ptr<FakeOverlapDedup> overlap = std::make_shared<FakeOverlapDedup>();
  std::shared_ptr<core::RolloutConfig> rollout = std::make_shared<core::RolloutConfig>();
  bool ultra_short_bypass = false;
  std::shared_ptr<FakeInjector> injector = std::make_shared<FakeInjector>();
  std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
  std::shared_ptr<FakeTextInjector> keys = std::make_shared<FakeTextInjector>();
  FakeInjectContextCache* inject_context_cache = nullptr;  // inside the runtime
  // Hands the members above to the runtime again (the loop must not be running).
  void install_text_services();
  // The paste as the program makes it: its injector, clipboard and keys over `desktop` in place of the
  // three doubles above (the loop must not be running).
  void paste_on(platform::HostDesktop& desktop);
  // Valid until the loop is started; afterwards only while the loop waits for its next command.
  app::AppRuntime* runtime = nullptr;

 private:
  std::unique_ptr<app::AppRuntime> owned_;
  std::optional<common::JoinHandle<void>> loop_;
};

// The label of the result card's window, where the runtime sends the card's events.
inline constexpr std::string_view kResultCard = "result-card";

// A copy of the runtime's read model as it stands now.
app::AppReadModel read_model_of(const RuntimeFixture& fixture);

// The "task_state_changed" event the runtime sends to every window for a task in `state`.
framework::EmittedEvent task_state(std::string state, std::string trace_id, std::optional<std::string> press_type);

}  // namespace talvoro::testing
