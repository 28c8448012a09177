#pragma once

// The program's dictation road in one process, for the road benchmark and the soak: the runtime as the
// start-up builds it (the replay microphone, streaming recognition with its HTTP fallback, the short
// pipeline, the paste on the desktop model, the archive in a real database) against the fake voice
// proxy on loopback. The paste's pauses and the application's paste delay are zero; the post-roll is
// zero. One dictation at a time, started and stopped as the key tap does, through the command queue.

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/bootstrap/bootstrap.hpp"
#include "app/bootstrap/runtime_startup.hpp"
#include "common/async_runtime/async_runtime.hpp"
#include "framework/app_handle.hpp"
#include "support/fake_voice_proxy.hpp"
#include "support/temp_dir.hpp"

namespace talvoro::bench {

using RoadClock = std::chrono::steady_clock;

// What one dictation left behind, from the stop on.
struct DictationOutcome {
  bool started = false;  // the capture started
  bool ended = false;    // the task came back to idle within the limit
  std::chrono::duration<double, std::milli> stop_to_idle{};
  // Moments named in `kRoadMarks`, from the stop.
  std::map<std::string, std::chrono::duration<double, std::milli>> marks;
  std::vector<std::string> events;  // names of the events emitted during the dictation
  std::string field;                // the text field's value afterwards
};

class DictationRoad {
 public:
  // Sets the process switches the road needs: call before any thread of the program exists.
  static void set_process_switches();

  DictationRoad();
  ~DictationRoad();
  DictationRoad(const DictationRoad&) = delete;
  DictationRoad& operator=(const DictationRoad&) = delete;

  // Starts a dictation, records for `recording`, stops it and waits (at most `limit`) for the idle.
  DictationOutcome dictate(std::chrono::milliseconds recording, std::chrono::milliseconds limit);
  // Ends the runtime as the shutdown does, with the queued history and telemetry writes finished; the
  // data folder stays for reading. Also done by the destructor.
  void stop();

  testing::FakeVoiceProxy proxy;
  std::filesystem::path data_dir() const;

 private:
  struct Timeline;

  testing::TempDir home_;
  std::shared_ptr<platform::HostDesktop> desktop_;
  std::shared_ptr<Timeline> timeline_;
  std::unique_ptr<common::AsyncRuntime> async_runtime_;
  framework::AppHandle app_;
  framework::ListenerId listener_ = 0;
  std::optional<app::bootstrap::BootstrappedServices> services_;
  std::optional<app::bootstrap::RuntimeHandles> handles_;
};

}  // namespace talvoro::bench
