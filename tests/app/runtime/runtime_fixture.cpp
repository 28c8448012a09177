/*
 * Builds an app runtime over test doubles and drives it from a test thread. The constructor wires
 * the fixture's shared members into the runtime, so a test changes a double and the runtime sees
 * it on its next call. A test either moves the runtime into its loop, or leaves the loop stopped,
 * runs single entry points with `run` and takes posted commands from `posted`. Waits on background
 * work are bounded real waits, while the runtime's own time comes from the manual clock and
 * timers.
 */
#include "runtime_fixture.hpp"

#include "app/read_model/event_payloads.hpp"
#include "platform/macos/clipboard/mac_clipboard.hpp"
#include "platform/macos/text_input/mac_text_input.hpp"
#include "platform/windows/text_input/paste_injector.hpp"
#include "support/fake_environment.hpp"

namespace talvoro::testing {

namespace {

constexpr std::string_view kKeychainService = "dictavo-test";

}  // namespace

RuntimeFixture::RuntimeFixture(std::shared_ptr<core::TelemetryStore> telemetry_database, PostedCommands posted_commands,
                               std::size_t blocking_threads)
    : async_runtime(blocking_threads),
      telemetry(std::make_shared<core::TelemetryService>(common::PrivateFolder(telemetry_dir.path()), std::move(telemetry_database), clock)) {
  // The raw pointer is taken before ownership moves into the shared dictionary, so tests can still
  // script the fake; it stays valid as long as `dictionary` does.
  auto entries = std::make_unique<FakeDictionaryService>();
  dictionary_entries = entries.get();
  dictionary = std::make_shared<core::SharedDictionary>(std::move(entries));
  // The route gets a fake environment of its own, built from an empty set; changes to the
  // `environment` map don't reach it.
  route = std::make_shared<core::ProxyRoute>(
      "cn", core::RegionDefaults{"https://cn.voice.test/api", "https://intl.voice.test"}, fake_environment({}));
  proxy_credentials = std::make_shared<core::http::ProxyCredentials>(route, core::http::MachineTokens{});
  credentials = std::make_shared<const platform::CredentialManager>(*keychain, std::string(kKeychainService));

  // The runtime takes the only receiver of `queue`, so a test can send into that queue but not
  // read from it. With `ToTest` the runtime's own posts go to `posted`, whose receiver stays in
  // the fixture.
  owned_ = std::make_unique<app::AppRuntime>(
      app::RuntimeEnvironment{async_runtime, clock, timers}, std::move(queue.receiver),
      posted_commands == PostedCommands::ToTest ? posted.sender : queue.sender, telemetry, app, read_model,
      preferences, help_me_do, result_center, ducking, recording_state, audio_capture);
  owned_->set_recording_services(recording_services());
  owned_->set_waiting_insert_manager(waiting_insert);
  owned_->set_post_insert_actions(post_insert);
  owned_->set_selection_replacer(selection_replacer);
  owned_->set_intent_router(intent_router);
  auto cache = std::make_unique<FakeInjectContextCache>();
  inject_context_cache = cache.get();
  owned_->set_inject_context_cache(std::move(cache));
  owned_->set_insert_services(app::InsertServices{.injector = injector, .clipboard = clipboard, .keys = keys});
  // The pointer is taken while `owned_` still holds the runtime. `start_loop` moves that unique
  // pointer away, but the object keeps its address.
  runtime = owned_.get();
  // Comes last because it reaches the runtime through `runtime`, which the line above sets.
  install_text_services();
}

void RuntimeFixture::install_text_services() {
  runtime->set_text_services(app::TextServices{.rule_engine = rule_engine,
                                               .organizer = organizer,
                                               .overlap = overlap,
                                               .rollout = rollout,
                                               .ultra_short_bypass = ultra_short_bypass});
}

// One clipboard and one key sender are shared by the injector and the insert services, so both act
// on the same desktop.
void RuntimeFixture::paste_on(platform::HostDesktop& desktop) {
  auto desktop_clipboard = std::make_shared<platform::MacClipboard>(desktop);
  auto desktop_keys = std::make_shared<platform::MacTextInput>(desktop);
  runtime->set_insert_services(
      app::InsertServices{.injector = std::make_shared<platform::PasteInjector>(desktop_clipboard, desktop_keys),
                          .clipboard = desktop_clipboard,
                          .keys = desktop_keys});
}

app::RecordingServices RuntimeFixture::recording_services() {
  return app::RecordingServices{
      .asr = asr,
      .route = route,
      .proxy_credentials = proxy_credentials,
      .keychain = keychain,
      .credentials = credentials,
      .credential_lock = credential_lock,
      .dictionary = dictionary,
      .router = router,
      .focus = focus,
      .context_capture = context_capture,
      .caret_reads = caret_reads,
      .env = [this](std::string_view name) -> std::optional<std::string> {
        // The map is searched at each call, not copied at construction, so a variable set later is
        // seen. The captured `this` ties the lambda to the fixture's lifetime.
        const auto found = environment.find(name);
        return found == environment.end() ? std::nullopt : std::optional(found->second);
      },
      .timings = recording_timings,
  };
}

common::JoinHandle<void> RuntimeFixture::run(boost::asio::awaitable<void> entry_point) {
  return async_runtime.spawn(std::move(entry_point));
}

bool RuntimeFixture::finished(const common::JoinHandle<void>& entry_point) {
  return entry_point.wait_for(std::chrono::seconds(10));
}

std::optional<core::RuntimeCommand> RuntimeFixture::next_posted() {
  std::optional<core::RuntimeCommand> command;
  // `try_receive` takes the command off the queue, so the condition stores it outside the lambda
  // and stops at the first one. If the wait runs out, the result is empty.
  eventually([&] {
    command = posted.receiver.try_receive();
    return command.has_value();
  });
  return command;
}

void RuntimeFixture::advance_when_pending(std::size_t count, std::chrono::milliseconds step) {
  // The wait comes first because the sleeping task runs on another thread: time advanced before
  // its sleep is registered would not count towards that sleep.
  eventually([&] { return timers.pending() >= count; });
  timers.advance(step);
}

RuntimeFixture::~RuntimeFixture() {
  stop_loop();
  async_runtime.shutdown();
}

// Leaves `owned_` empty, so the loop's coroutine owns the runtime from here on.
void RuntimeFixture::start_loop() { loop_ = async_runtime.spawn(app::AppRuntime::run_loop(std::move(owned_))); }

// Without a started loop there is nothing to wait for, which lets the destructor call this in each
// case. The runtime then still sits in `owned_`, which is declared after the services and so is
// destroyed before them.
bool RuntimeFixture::stop_loop() {
  if (!loop_) {
    return true;
  }
  // The abort is only a request; the wait after it tells whether the coroutine has really ended.
  loop_->abort();
  return loop_->wait_for(std::chrono::seconds(10));
}

bool RuntimeFixture::logged(const std::string& line) const {
  return eventually([&] { return log.contains(line); });
}

app::AppReadModel read_model_of(const RuntimeFixture& fixture) {
  auto guard = fixture.read_model->lock();
  // The copy is made while the guard still holds the lock.
  return **guard;
}

framework::EmittedEvent task_state(std::string state, std::string trace_id, std::optional<std::string> press_type) {
  return framework::EmittedEvent{
      "task_state_changed", std::nullopt,
      app::to_json(app::TaskStatePayload{std::move(state), std::move(trace_id), std::nullopt, std::move(press_type)})};
}

}  // namespace talvoro::testing
