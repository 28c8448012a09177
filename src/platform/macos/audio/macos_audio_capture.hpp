#pragma once

// The microphone capture front with its warm pool. One input unit is kept built, initialised and
// stopped ("parked") on a thread of its own, so that a recording start only has to start it; a capture
// that finds no fitting parked unit builds one cold on a capture thread. A parked unit that delivers
// nothing but exact zeros for its first 200 ms is rebuilt once on the same wiring. The stop ends every
// capture and waits until they have let go of the caller's channels (captures_in_flight.hpp).
//
// Threads: "talvoro-coreaudio-prewarm" (builds and parks a unit, and becomes the capture thread when it
// is played) and "talvoro-coreaudio-capture" (one per cold capture), named "talvoro-prewarm" and
// "talvoro-capture" where thread names hold 15 bytes.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "common/environment.hpp"
#include "framework/app_handle.hpp"
#include "platform/audio_input/audio_input.hpp"
#include "platform/windows/audio/windows_audio_capture.hpp"

namespace talvoro::platform::macos {

// The waits of a capture; tests shorten them.
struct CaptureTimings {
  std::chrono::milliseconds heal_window{200};  // a parked unit must show a non-zero sample by then
  std::chrono::milliseconds heal_poll{10};
  // The capture thread looks at the stop flag this often: the end of the frame stream, and with it
  // the finish of the recognition, waits for that look after the user's stop.
  std::chrono::milliseconds stop_poll{2};
};

// "TALVORO_MIC_PREWARM": unset -> on; trimmed and lower-cased "0", "no", "off", "false" -> off; any
// other text (empty included) -> on.
bool prewarm_enabled_from(std::optional<std::string_view> value);
// The switch of this process, computed once.
bool prewarm_enabled();

class MacosAudioCapture final : public WindowsAudioCapture {
 public:
  struct Options {
    bool prewarm_enabled = true;
    CaptureTimings timings{};
  };

  // `app` absent: no level events.
  static std::shared_ptr<MacosAudioCapture> with_app_handle(std::optional<framework::AppHandle> app,
                                                            std::shared_ptr<audio_input::AudioHost> host,
                                                            Options options);
  // The process's own host and switch.
  static std::shared_ptr<MacosAudioCapture> with_app_handle(std::optional<framework::AppHandle> app);

  ~MacosAudioCapture() override;

  void prewarm(std::size_t frame_capacity, std::optional<std::string> device_id) override;
  common::ChannelReceiver<CaptureStartResult> start_capture_async(std::size_t frame_capacity,
                                                                  std::optional<std::string> device_id) override;
  void end_captures() override;
  bool captures_released_by(std::chrono::steady_clock::time_point deadline) override;

  struct Shared;

 private:
  explicit MacosAudioCapture(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  std::shared_ptr<Shared> shared_;
};

}  // namespace talvoro::platform::macos
