#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "common/channel.hpp"
#include "core/audio_capture/audio_session.hpp"

namespace talvoro::platform {

// The frame-queue capacity the runtime asks for.
inline constexpr std::size_t kCaptureFrameQueueCapacity = 65536;

using CaptureStartResult = std::expected<core::AudioSession, std::string>;

// The microphone capture front. The runtime keeps one for its whole life; the platform's capture
// carries out its operations.
class WindowsAudioCapture {
 public:
  virtual ~WindowsAudioCapture() = default;

  // Remembers the configuration and keeps an initialised, stopped input unit ready for it, so that the
  // next capture starts without device set-up. Reports no failure.
  virtual void prewarm(std::size_t frame_capacity, std::optional<std::string> device_id) = 0;

  // Starts a capture (no device id: the system default input). The answer arrives later as exactly one
  // item; when the capture side gives up without answering, the channel ends empty.
  virtual common::ChannelReceiver<CaptureStartResult> start_capture_async(std::size_t frame_capacity,
                                                                          std::optional<std::string> device_id) = 0;

  // The stop's end of the capture: every capture still running ends as its session's stop would end
  // it, no unit is kept ready any more, and a later start ends its answer channel empty. Returns at once.
  virtual void end_captures() = 0;
  // After `end_captures`: waits until `deadline` at the latest until no capture holds a sender of the
  // caller's channels (a start's answer, the frames); true when none does. The stop waits so before
  // the asynchronous runtime destroys its pending handlers: a sender let go of during that would post
  // its receiver's completion into a queue being destroyed.
  virtual bool captures_released_by(std::chrono::steady_clock::time_point deadline) = 0;
};

}  // namespace talvoro::platform
