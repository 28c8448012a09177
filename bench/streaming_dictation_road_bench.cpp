// The whole local road of a short dictation, from the stop to the paste on the desktop model: the
// runtime as the start-up builds it (the replay microphone's capture, streaming recognition over the
// WebSocket, the short pipeline's local road, the paste through the clipboard and the archive), against
// the fake voice proxy on loopback, which answers the finish at once. The fixed waits (post-roll, the
// paste's pauses, the application's paste delay) are zero, so what is timed is what the program adds.
//
// Timed per dictation: from the stop command on the queue to the task's "idle" after the paste. The
// counters split that road by the runtime's own log lines: the stop handled and the capture told
// (stop_ms), the capture's end (capture_end_ms), the final in the client's hands (final_ms), the final at
// the coordinator (coordinator_ms) and the paste (paste_ms), each the median from the stop, in ms.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/bootstrap/bootstrap.hpp"
#include "app/bootstrap/runtime_startup.hpp"
#include "common/log.hpp"
#include "support/fake_voice_proxy.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace talvoro;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kText = "明天早上九点开会";
constexpr std::string_view kBundle = "com.apple.Notes";
constexpr platform::HostPid kNotesPid = 700;
// How long each dictation records: enough for the replayed speech to reach the stream.
constexpr std::chrono::milliseconds kRecording{60};

// The moments of one dictation, by the log lines that mark them.
const std::vector<std::pair<std::string, std::string>> kMarks{
    {"stop", "[runtime] recording stop signal sent"},
    {"capture_end", "[coreaudio] capture stopped"},
    {"final", "[asr-stream] final received:"},
    {"coordinator", "[runtime] received command: worker.asr_final"},
    {"paste", "[injector] 注入完成:"},
};

struct Timeline {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, Clock::time_point> marks;
  bool capture_started = false;
  std::optional<Clock::time_point> idle_at;

  void line(std::string_view text) {
    const auto now = Clock::now();
    std::lock_guard lock(mutex);
    if (text == "[runtime] audio capture started") {
      capture_started = true;
    }
    for (const auto& [name, prefix] : kMarks) {
      if (text.starts_with(prefix) && !marks.contains(name)) {
        marks[name] = now;
      }
    }
    changed.notify_all();
  }
  void idle() {
    const auto now = Clock::now();
    std::lock_guard lock(mutex);
    idle_at = now;
    changed.notify_all();
  }
  void reset() {
    std::lock_guard lock(mutex);
    marks.clear();
    capture_started = false;
    idle_at.reset();
  }
  template <typename Condition>
  bool wait(Condition condition) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return condition(*this); });
  }
};

double median_of(std::vector<double> values) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double percentile_of(std::vector<double> values, double fraction) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(values.size())))];
}

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

void BM_DictationStopToPaste(benchmark::State& state) {
  // Read by the capture and the recording stop; set before any of the program's threads exists.
  ::setenv("TALVORO_REPLAY_INPUT", "generated:speech", 1);
  ::setenv("ASR_STOP_POST_ROLL_MS", "0", 1);
  auto timeline = std::make_shared<Timeline>();
  common::log::set_sink([timeline](std::string_view text) { timeline->line(text); });

  testing::TempDir home;
  testing::FakeVoiceProxy proxy;
  proxy.script_asr_stream(testing::FakeVoiceProxy::answering_final(kText, "fake"));
  // No pauses: the paste's waits and the application's reading of the pasteboard take no time.
  auto desktop = std::make_shared<platform::HostDesktop>(
      platform::HostTime{&common::system_clock(), [](std::chrono::milliseconds) {}});
  platform::HostApplication notes;
  notes.pid = kNotesPid;
  notes.bundle_id = std::string(kBundle);
  notes.name = "Notes";
  notes.paste_delay = std::chrono::milliseconds{0};
  notes.window = platform::HostWindow{"", platform::HostAxPoint{0, 0}, platform::HostAxSize{800, 600}};
  notes.field = platform::HostTextField("");
  desktop->launch(std::move(notes));
  desktop->set_frontmost(kNotesPid);

  const std::string proxy_url = proxy.base_url();
  app::bootstrap::BootstrapInputs inputs;
  inputs.user_data_dir = home.path();
  inputs.config_paths = adapters::RuntimeConfigPaths(TALVORO_CONFIG_SOURCE_DIR);
  inputs.env = [proxy_url](std::string_view name) -> std::optional<std::string> {
    return name == "PROXY_URL" ? std::optional(proxy_url) : std::nullopt;
  };
  inputs.desktop = desktop;

  std::vector<double> totals;
  std::map<std::string, std::vector<double>> segments;
  {
    common::AsyncRuntime async_runtime;
    framework::AppHandle app;
    const framework::ListenerId listener = app.listen([timeline](const framework::EmittedEvent& event) {
      if (event.name == "task_state_changed" && event.payload["state"] == "idle") {
        timeline->idle();
      }
    });
    app::bootstrap::BootstrappedServices services = app::bootstrap::bootstrap(inputs);
    app::bootstrap::RuntimeHandles handles = app::bootstrap::start_runtime(services, async_runtime, app);

    for (auto _ : state) {
      desktop->edit(kNotesPid, [](platform::HostApplication& application) { application.field = platform::HostTextField(""); });
      timeline->reset();
      (void)handles.command_sender.try_send(core::user::RoleCaptureStart{core::CaptureIntent::Speak});
      if (!timeline->wait([](const Timeline& t) { return t.capture_started; })) {
        state.SkipWithError("the capture did not start");
        break;
      }
      std::this_thread::sleep_for(kRecording);
      const auto stopped_at = Clock::now();
      (void)handles.command_sender.try_send(core::user::RoleCaptureStop{});
      if (!timeline->wait([](const Timeline& t) { return t.idle_at.has_value(); })) {
        state.SkipWithError("the dictation did not end");
        break;
      }
      std::lock_guard lock(timeline->mutex);
      const double total = ms_between(stopped_at, *timeline->idle_at);
      state.SetIterationTime(total / 1000.0);
      totals.push_back(total);
      for (const auto& [name, at] : timeline->marks) {
        segments[name].push_back(ms_between(stopped_at, at));
      }
      if (!timeline->marks.contains("paste")) {
        state.SkipWithError("the text was not pasted");
        break;
      }
    }
    app::bootstrap::stop_runtime(handles);
    async_runtime.shutdown();
    app.unlisten(listener);
  }
  common::log::set_sink({});

  state.counters["median_ms"] = median_of(totals);
  state.counters["p99_ms"] = percentile_of(totals, 0.99);
  state.counters["max_ms"] = totals.empty() ? 0 : *std::max_element(totals.begin(), totals.end());
  for (const auto& [name, values] : segments) {
    state.counters[name + "_ms"] = median_of(values);
  }
}
BENCHMARK(BM_DictationStopToPaste)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
