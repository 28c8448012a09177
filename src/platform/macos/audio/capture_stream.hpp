#pragma once

// One capture's wiring (frame channel, flags, counters, markers, meter) and the input stream that feeds
// it: device resolution with the fallback to the default input, the per-format data path and the
// callback that converts, meters and queues each device buffer.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "common/channel.hpp"
#include "common/guarded.hpp"
#include "core/audio_capture/audio_session.hpp"
#include "core/audio_capture/capture_markers.hpp"
#include "framework/app_handle.hpp"
#include "platform/audio_input/audio_input.hpp"
#include "platform/macos/audio/level_meter.hpp"

namespace talvoro::platform::macos {

using LevelCell = common::Guarded<CapsuleLevelState>;

struct CaptureWiring {
  common::ChannelSender<core::AudioFrame> chunk_tx;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> active = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::uint64_t>> dropped_frames = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<core::CaptureMarkers> markers = std::make_shared<core::CaptureMarkers>();
  std::shared_ptr<LevelCell> level = std::make_shared<LevelCell>();
  std::shared_ptr<std::atomic<bool>> signal_seen = std::make_shared<std::atomic<bool>>(false);

  void reset_level() const;
};

struct StreamParts {
  std::unique_ptr<audio_input::InputStream> stream;  // built, not started
  std::optional<std::string> device_id;  // identifier text of the device opened
  std::uint32_t sample_rate = 0;
};

struct BuiltCapture {
  StreamParts parts;
  std::optional<CaptureWiring> wiring;
  std::optional<core::AudioFrameReceiver> frames;
};

// The data path of one stream: what every device buffer goes through, on the layer's callback thread.
class CallbackCtx {
 public:
  CallbackCtx(std::optional<framework::AppHandle> app, CaptureWiring wiring, std::uint16_t channels)
      : app_(std::move(app)), wiring_(std::move(wiring)), channels_(channels) {}

  void consume_f32(std::span<const float> samples);
  void consume(core::AudioFrame frame);

 private:
  void meter(const core::AudioFrame& frame, float peak);

  std::optional<framework::AppHandle> app_;
  CaptureWiring wiring_;
  std::uint16_t channels_;
};

// The device for an optional preference: the resolved one, falling back to the system default.
std::shared_ptr<audio_input::InputDevice> wanted_input_device(audio_input::AudioHost& host,
                                                              const std::optional<std::string>& device_id,
                                                              bool log_fallback);

std::expected<StreamParts, std::string> build_stream(audio_input::AudioHost& host,
                                                     const std::optional<std::string>& device_id,
                                                     const std::optional<framework::AppHandle>& app,
                                                     const CaptureWiring& wiring);

std::expected<BuiltCapture, std::string> build_capture(audio_input::AudioHost& host, std::size_t capacity,
                                                       const std::optional<std::string>& device_id,
                                                       const std::optional<framework::AppHandle>& app);

}  // namespace talvoro::platform::macos
