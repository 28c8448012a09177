#pragma once

// The start-up's runtime side: the shared objects the runtime, the triggers and the pages hold (the
// command queue's sender, the recording-state flag, the read model, the audio-ducking slot, the audio
// input), the `/config` poll on the network context, and the runtime, whose loop is spawned on the
// runtime context. With or without a database. And the first step of the shutdown: ending the tasks
// and the microphone's captures.

#include <chrono>
#include <optional>

#include "app/bootstrap/bootstrap.hpp"
#include "app/bootstrap/stop_budget.hpp"
#include "app/read_model/app_read_model.hpp"
#include "common/async_runtime/async_runtime.hpp"
#include "core/runtime_vocabulary/command_queue.hpp"
#include "core/runtime_vocabulary/recording_state_flag.hpp"
#include "common/guarded.hpp"
#include "framework/app_handle.hpp"
#include "platform/audio_input/audio_input.hpp"

namespace talvoro::platform {
class WindowsAudioCapture;
}  // namespace talvoro::platform

namespace talvoro::app::bootstrap {

// What the pages and triggers hold of the running runtime.
struct RuntimeHandles {
  core::RuntimeCommandSender command_sender;
  std::shared_ptr<core::RecordingStateFlag> recording_state;
  SharedReadModel read_model;
  // Shared with the pages' service bundle: the ducking in force, and the input the capture opens.
  std::shared_ptr<common::Guarded<bool>> audio_ducking;
  std::shared_ptr<platform::audio_input::AudioHost> audio_host;
  // The capture front the runtime records through, present once the runtime was created; the stop ends
  // its captures.
  std::shared_ptr<platform::WindowsAudioCapture> audio_capture{};
  // Each present once its task was started.
  std::optional<common::JoinHandle<void>> command_loop{};
  std::optional<common::JoinHandle<void>> config_poll{};
  std::optional<common::JoinHandle<void>> update_wake{};
};

// The shared objects, before any of them has a user; no task runs yet.
RuntimeHandles make_runtime_handles(core::RuntimeCommandSender command_sender);

// Starts the `/config` poll with the base address, the flag and its seed resolved before.
void start_config_poll(const BootstrappedServices& services, common::AsyncRuntime& async_runtime,
                       RuntimeHandles& handles);

// Logs the ultra-short bypass switch, creates the runtime over the services and `handles`, receiving
// from `receiver`, and spawns its loop.
void start_runtime(const BootstrappedServices& services, RuntimeHandles& handles,
                   core::RuntimeCommandReceiver receiver, common::AsyncRuntime& async_runtime,
                   framework::AppHandle app_handle);

// Aborts the update wake, the `/config` poll and the command loop together and waits, at most `limit`
// for all of them, until they have returned (logging each that has not); the loop drops the runtime
// with its share of the services (the database closes once the start-up's share goes too). Meanwhile
// the microphone's captures end, and within the same `limit` the wait covers them too, until they have
// let go of the runtime's channels (logged when they have not). Call it from outside the runtime's
// threads, before the asynchronous runtime shuts down: it destroys the handlers those channels post to.
void stop_runtime(const RuntimeHandles& handles, std::chrono::milliseconds limit = kRuntimeTasksStopLimit);

}  // namespace talvoro::app::bootstrap
