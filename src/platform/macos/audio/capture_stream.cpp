/*
 * Opens an input device and ties its callback to a frame channel. build_capture makes the channel
 * and the wiring; build_stream picks the device and gives its callback a context with a copy of
 * that wiring, whose shared pointers lead to the same flags, counters and meter the owner sees.
 * Each buffer is turned to mono, measured and queued, but only while `active` is set and `stop` is
 * not. The stream comes back unstarted: whoever plays it sets `active` first.
 */
#include "platform/macos/audio/capture_stream.hpp"

#include <cmath>

#include <fmt/format.h>

#include "common/json.hpp"
#include "common/log.hpp"
#include "platform/macos/audio/device_resolution.hpp"
#include "platform/macos/audio/sample_conversion.hpp"

namespace talvoro::platform::macos {

namespace {

namespace log = common::log;
using audio_input::SampleFormat;

}  // namespace

// Can be const because only the shared cell changes; the copy held by the callback sees the fresh
// window too.
void CaptureWiring::reset_level() const {
  if (auto guard = level->lock()) {
    (*guard)->reset(std::chrono::steady_clock::now());
  }
}

void CallbackCtx::consume_f32(std::span<const float> samples) {
  // Tested before the down-mix so that an idle stream costs no conversion. `consume` tests again
  // because the integer formats enter there directly.
  if (!wiring_.active->load() || wiring_.stop->load()) {
    return;
  }
  consume(down_mix(samples, channels_));
}

void CallbackCtx::consume(core::AudioFrame frame) {
  if (!wiring_.active->load() || wiring_.stop->load()) {
    return;
  }
  core::CaptureMarkers& markers = *wiring_.markers;
  // Zero stands for no callback yet. The sample count is raised to at least 1, so an empty first
  // buffer is not recorded as 0.
  if (markers.capture_to_first_cb_ms.load() == 0) {
    markers.mark_once(markers.capture_to_first_cb_ms);
    core::CaptureMarkers::set_once(markers.first_cb_samples, std::max<std::uint64_t>(1, frame.size()));
  }
  if (!frame.empty()) {
    const float peak = frame_peak(frame);
    // A peak just above zero is enough to set `signal_seen`, which the silence watch over a
    // prewarmed unit waits for.
    if (peak > 0.0f) {
      wiring_.signal_seen->store(true);
      const double scaled = static_cast<double>(peak) * 1'000'000.0;
      // Stored in millionths: a peak of 0.25 gives 250000. An infinite peak counts as 0, since
      // converting it to an integer would be undefined; a NaN already failed the comparison above.
      markers.raise_capture_peak(std::isfinite(scaled) ? static_cast<std::uint64_t>(scaled) : 0);
    }
    if (app_) {
      meter(frame, peak);
    }
  }
  // Comes last because it moves the frame away. A frame the channel does not take is counted and
  // lost, not tried again.
  if (!wiring_.chunk_tx.try_send(std::move(frame))) {
    wiring_.dropped_frames->fetch_add(1);
  }
}

void CallbackCtx::meter(const core::AudioFrame& frame, float peak) {
  // The lock is held to the end of the method, through the emit and the log line, so a reset from
  // another thread waits for both.
  auto guard = wiring_.level->lock();
  if (!guard) {
    return;  // a poisoned meter stays off
  }
  CapsuleLevelState& state = **guard;
  const auto reading = capsule_level_step(state, peak, frame.size(), std::chrono::steady_clock::now());
  if (!reading) {
    return;
  }
  const bool emitted = app_->emit("capsule_audio_level", common::json::float_json(reading->level)).has_value();
  // The first 8 readings after a reset are logged in any case; from the ninth on, only those whose
  // emit failed.
  if (state.debug_budget > 0 || !emitted) {
    log::write("[coreaudio-level] peak={:.6f} gated={:.3f} level={:.3f} samples={} emit_ok={}", reading->peak,
               reading->gated, reading->level, reading->samples, emitted);
    if (state.debug_budget > 0) {
      --state.debug_budget;
    }
  }
}

std::shared_ptr<audio_input::InputDevice> wanted_input_device(audio_input::AudioHost& host,
                                                              const std::optional<std::string>& device_id,
                                                              bool log_fallback) {
  // An empty identifier counts as no preference and goes to the default without the fallback log
  // line.
  if (device_id && !device_id->empty()) {
    if (auto device = resolve_input_device(host, *device_id)) {
      return device;
    }
    if (log_fallback) {
      log::line("[coreaudio] selected input unavailable; using system default");
    }
  }
  return host.default_input_device();
}

std::expected<StreamParts, std::string> build_stream(audio_input::AudioHost& host,
                                                     const std::optional<std::string>& device_id,
                                                     const std::optional<framework::AppHandle>& app,
                                                     const CaptureWiring& wiring) {
  auto device = wanted_input_device(host, device_id, true);
  if (!device) {
    return std::unexpected(audio_input::no_device_text(host, "[coreaudio] 未找到麦克风设备"));
  }
  StreamParts parts;
  // A device without an identifier leaves `device_id` unset. A parked unit built on it can't be
  // matched later and is rebuilt when played.
  if (const auto id = device->id()) {
    parts.device_id = id->text();
  }
  const auto config = device->default_input_config();
  if (!config) {
    return std::unexpected(fmt::format("[coreaudio] 获取设备配置失败: {}", config.error()));
  }
  log::write("[coreaudio] input configured: {}Hz channels={} format={}", config->sample_rate, config->channels,
             config->format_name);
  parts.sample_rate = config->sample_rate;

  // The callback shares ownership of the context, and with it a copy of the frame sender, so the
  // channel can't end while the stream still holds its callback.
  auto context = std::make_shared<CallbackCtx>(app, wiring, config->channels);
  const std::uint16_t channels = config->channels;
  std::expected<std::unique_ptr<audio_input::InputStream>, std::string> stream;
  switch (config->format) {
    case SampleFormat::F32:
      // Marked before the build, so the format is known even when the device refuses the stream.
      wiring.markers->capture_fmt.store(core::CaptureFormat::F32);
      stream = device->build_input_stream_f32(
          *config, [context](std::span<const float> samples) { context->consume_f32(samples); },
          [](const std::string& error) { log::write("[coreaudio] f32 callback error: {}", error); });
      break;
    // The integer formats are converted before the flags are looked at, since `consume` takes a
    // finished mono frame.
    case SampleFormat::I16:
      wiring.markers->capture_fmt.store(core::CaptureFormat::I16);
      stream = device->build_input_stream_i16(
          *config,
          [context, channels](std::span<const std::int16_t> samples) { context->consume(to_mono_f32(samples, channels)); },
          [](const std::string& error) { log::write("[coreaudio] i16 callback error: {}", error); });
      break;
    case SampleFormat::U16:
      wiring.markers->capture_fmt.store(core::CaptureFormat::U16);
      stream = device->build_input_stream_u16(
          *config,
          [context, channels](std::span<const std::uint16_t> samples) {
            context->consume(to_mono_f32(samples, channels));
          },
          [](const std::string& error) { log::write("[coreaudio] u16 callback error: {}", error); });
      break;
    case SampleFormat::Other:
      wiring.markers->capture_fmt.store(core::CaptureFormat::Unsupported);
      return std::unexpected(fmt::format("[coreaudio] 不支持的采样格式: {}", config->format_name));
  }
  if (!stream) {
    return std::unexpected(fmt::format("[coreaudio] 创建输入流失败: {}", stream.error()));
  }
  parts.stream = std::move(*stream);
  return parts;
}

std::expected<BuiltCapture, std::string> build_capture(audio_input::AudioHost& host, std::size_t capacity,
                                                       const std::optional<std::string>& device_id,
                                                       const std::optional<framework::AppHandle>& app) {
  auto channel = common::make_channel<core::AudioFrame>(capacity);
  CaptureWiring wiring{std::move(channel.sender)};
  // A default window start lies at the clock's epoch, so without this the first buffer with
  // samples would normally close a window at once.
  wiring.reset_level();
  auto parts = build_stream(host, device_id, app, wiring);
  if (!parts) {
    return std::unexpected(std::move(parts.error()));
  }
  // The wiring returned here and the callback's copy each hold a frame sender; the receiver sees
  // the end only after both are gone.
  return BuiltCapture{std::move(*parts), std::move(wiring), std::move(channel.receiver)};
}

}  // namespace talvoro::platform::macos
