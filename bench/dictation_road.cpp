/*
 * Runs complete dictations and times them from outside: the runtime's log lines and emitted events
 * reach a shared `Timeline`, which stamps them as they arrive. `dictate` clears that record, posts
 * the start, waits for the capture, sleeps through the recording, posts the stop and waits for the
 * idle state. The stamps then become offsets from the stop. The log sink is process-wide, so only
 * one road can be in use at a time.
 */
#include "dictation_road.hpp"

#include <stdlib.h>

#include <thread>

#include "common/log.hpp"

namespace talvoro::bench {
namespace {

constexpr std::string_view kBundle = "com.apple.Notes";
constexpr platform::HostPid kNotesPid = 700;

// The moments of one dictation, by the runtime's log lines that mark them.
const std::vector<std::pair<std::string, std::string>> kRoadMarks{
    {"stop", "[runtime] recording stop signal sent"},
    {"capture_end", "[coreaudio] capture stopped"},
    {"final", "[asr-stream] final received:"},
    {"coordinator", "[runtime] received command: worker.asr_final"},
    {"paste", "[injector] 注入完成:"},
};

}  // namespace

// The sink, the listener and the road each share ownership, so a callback that still holds it
// never meets a dead object. The mutex guards every field, as lines and events may come from other
// threads.
struct DictationRoad::Timeline {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, RoadClock::time_point> marks;
  std::vector<std::string> events;
  bool capture_started = false;
  std::optional<RoadClock::time_point> idle_at;

  void line(std::string_view text) {
    // Read before taking the lock, so that waiting for the mutex does not delay the stamp.
    const auto now = RoadClock::now();
    std::lock_guard lock(mutex);
    if (text == "[runtime] audio capture started") {
      capture_started = true;
    }
    for (const auto& [name, prefix] : kRoadMarks) {
      // The first matching line sets the mark; later ones in the same dictation leave it alone.
      if (text.starts_with(prefix) && !marks.contains(name)) {
        marks[name] = now;
      }
    }
    changed.notify_all();
  }
  void event(const framework::EmittedEvent& emitted) {
    const auto now = RoadClock::now();
    std::lock_guard lock(mutex);
    events.push_back(emitted.name);
    // An idle reported before the capture started does not belong to this dictation's end and
    // would finish the wait too early.
    if (emitted.name == "task_state_changed" && emitted.payload["state"] == "idle" && capture_started) {
      idle_at = now;
    }
    changed.notify_all();
  }
  // The condition runs with the mutex held: it may read the fields but must not lock again. The
  // result is false only if it still fails when the limit passes.
  template <typename Condition>
  bool wait(std::chrono::milliseconds limit, Condition condition) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return condition(); });
  }
};

void DictationRoad::set_process_switches() {
  ::setenv("TALVORO_REPLAY_INPUT", "generated:speech", 1);
  ::setenv("ASR_STOP_POST_ROLL_MS", "0", 1);
}

DictationRoad::DictationRoad() : timeline_(std::make_shared<Timeline>()) {
  common::log::set_sink([timeline = timeline_](std::string_view text) { timeline->line(text); });
  // The clock is the real one but the sleep does nothing, so pauses the desktop makes through it
  // take no time.
  desktop_ = std::make_shared<platform::HostDesktop>(
      platform::HostTime{&common::system_clock(), [](std::chrono::milliseconds) {}});
  platform::HostApplication notes;
  notes.pid = kNotesPid;
  notes.bundle_id = std::string(kBundle);
  notes.name = "Notes";
  notes.paste_delay = std::chrono::milliseconds{0};
  notes.window = platform::HostWindow{"", platform::HostAxPoint{0, 0}, platform::HostAxSize{800, 600}};
  notes.field = platform::HostTextField("");
  desktop_->launch(std::move(notes));
  desktop_->set_frontmost(kNotesPid);

  app::bootstrap::BootstrapInputs inputs;
  inputs.user_data_dir = home_.path();
  inputs.config_paths = adapters::RuntimeConfigPaths(TALVORO_CONFIG_SOURCE_DIR);
  // Only the proxy's address is answered; every other name looks unset, which keeps the machine's
  // own settings out of this lookup. The switches from `set_process_switches` are not visible here
  // either, as they live in the process environment.
  inputs.env = [url = proxy.base_url()](std::string_view name) -> std::optional<std::string> {
    return name == "PROXY_URL" ? std::optional(url) : std::nullopt;
  };
  inputs.desktop = desktop_;
  async_runtime_ = std::make_unique<common::AsyncRuntime>();
  // Listening begins before the runtime starts, so its first events are not missed.
  listener_ = app_.listen([timeline = timeline_](const framework::EmittedEvent& event) { timeline->event(event); });
  services_ = app::bootstrap::create_services(inputs);
  core::RuntimeCommandQueue queue = core::make_runtime_command_queue();
  handles_ = app::bootstrap::make_runtime_handles(queue.sender);
  app::bootstrap::start_config_poll(*services_, *async_runtime_, *handles_);
  app::bootstrap::start_runtime(*services_, *handles_, std::move(queue.receiver), *async_runtime_, app_);
}

DictationRoad::~DictationRoad() { stop(); }

// Empty handles mean the work is already done, so a second call, such as the destructor's, returns
// at once. The runtime stops and its threads shut down before the services are released, since
// running jobs may still use them. No dictation can follow, because `dictate` needs the handles.
void DictationRoad::stop() {
  if (!handles_) {
    return;
  }
  app::bootstrap::stop_runtime(*handles_);
  async_runtime_->shutdown();
  handles_.reset();
  services_.reset();
  app_.unlisten(listener_);
  common::log::set_sink({});
}

std::filesystem::path DictationRoad::data_dir() const { return home_.path() / "dictavo"; }

DictationOutcome DictationRoad::dictate(std::chrono::milliseconds recording, std::chrono::milliseconds limit) {
  // Emptied first, so the outcome's field holds only what this dictation pasted.
  desktop_->edit(kNotesPid, [](platform::HostApplication& application) { application.field = platform::HostTextField(""); });
  {
    std::lock_guard lock(timeline_->mutex);
    timeline_->marks.clear();
    timeline_->events.clear();
    timeline_->capture_started = false;
    timeline_->idle_at.reset();
  }
  DictationOutcome outcome;
  (void)handles_->command_sender.try_send(core::user::RoleCaptureStart{core::CaptureIntent::Speak});
  // When the capture does not start in time, the outcome goes back with its defaults: not ended,
  // no marks, no events.
  outcome.started = timeline_->wait(limit, [this] { return timeline_->capture_started; });
  if (!outcome.started) {
    return outcome;
  }
  std::this_thread::sleep_for(recording);
  // Taken before the stop is posted, so the command's time in the queue counts.
  const auto stopped_at = RoadClock::now();
  (void)handles_->command_sender.try_send(core::user::RoleCaptureStop{});
  // This wait has a full `limit` of its own, so a call can last up to twice the limit plus the
  // recording.
  outcome.ended = timeline_->wait(limit, [this] { return timeline_->idle_at.has_value(); });
  std::lock_guard lock(timeline_->mutex);
  // Without an idle stamp the duration stays zero, so check `ended` before reading it as a time.
  if (timeline_->idle_at) {
    outcome.stop_to_idle = *timeline_->idle_at - stopped_at;
  }
  for (const auto& [name, at] : timeline_->marks) {
    // A paste stamped 250 ms after the stop gives 250; a moment before the stop comes out
    // negative.
    outcome.marks[name] = at - stopped_at;
  }
  outcome.events = timeline_->events;
  if (const auto field = desktop_->field_of(kNotesPid)) {
    outcome.field = field->value;
  }
  return outcome;
}

}  // namespace talvoro::bench
