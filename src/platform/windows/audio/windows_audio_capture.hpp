#pragma once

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
};

}  // namespace talvoro::platform
