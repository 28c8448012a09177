#pragma once

// The recording in progress, as the runtime holds it between recording start and stop.

#include <cstdint>
#include <optional>
#include <string>

#include "common/async_runtime/join_handle.hpp"
#include "core/asr_orchestrator/asr_orchestrator.hpp"
#include "core/audio_capture/audio_session.hpp"

namespace talvoro::app {

// What started a recording. For the main key and the third key the final press type is not known at
// start (the hold threshold may still change it); a role capture passes its final press type.
enum class RecordingStartSource : std::uint8_t { main_key = 0, third_key = 1, role_capture = 2 };

// What the streaming recognition task yields once it ended.
struct StreamingTaskCompletion {
  core::AsrResult result;
  std::string trace_id;
  std::optional<std::string> stable_partial;
};

// At most one at a time, held by the runtime from a successful capture start until the stop takes it
// or a silent cancel drops it. On the streaming path the frames went to the streaming task and the
// capture session holds the receiver of a closed channel in their place.
struct ActiveRecording {
  std::string language;  // of the request context; empty = none
  std::optional<std::string> translation_source_language;  // only for translations
  std::optional<std::string> translation_destination;      // only for translations
  core::AudioSession capture_session;
  std::optional<common::JoinHandle<StreamingTaskCompletion>> streaming_task;
  RecordingStartSource start_source = RecordingStartSource::main_key;

  // Stops the capture and aborts the streaming task: how a recording that no recognition will be awaited
  // for ends, so that neither the microphone nor a task holding its stream outlives it.
  void stop_capture_and_abort_stream() const {
    if (capture_session.stop) {
      capture_session.stop->store(true);
    }
    if (streaming_task) {
      streaming_task->abort();
    }
  }
};

}  // namespace talvoro::app
