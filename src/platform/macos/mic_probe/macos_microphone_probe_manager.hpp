#pragma once

// The microphone test of the settings page: while a probe runs, "microphone_probe_level" events carry
// a live level and a held peak of the chosen input. Independent of dictation: each probe opens its own
// stream on its own thread ("talvoro-coreaudio-probe", named "talvoro-probe" where names hold 15
// bytes) and never touches the capture front.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "framework/app_handle.hpp"
#include "platform/audio_input/audio_input.hpp"

namespace talvoro::platform::macos {

class MacosMicrophoneProbeManager {
 public:
  MacosMicrophoneProbeManager(framework::AppHandle app, std::shared_ptr<audio_input::AudioHost> host,
                              std::chrono::milliseconds idle_poll = std::chrono::milliseconds(50));
  ~MacosMicrophoneProbeManager();

  // Stops a running probe and starts a new one; returns its id (1 for the first). The only error is
  // "[coreaudio-probe] state lock poisoned".
  std::expected<std::uint64_t, std::string> start(std::optional<std::string> device_id);
  void stop();

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace talvoro::platform::macos
