/*
 * Runs a microphone level meter that reports its readings as `microphone_probe_level` events.
 * `start` stops the previous probe, takes a new id and launches a detached thread, where
 * `run_probe` opens the device and keeps its stream alive until the stop flag is set. Audio blocks
 * reach `ProbeCallback`, which updates the level state; the thread's polling loop applies the idle
 * decay to the same state, so both work under its lock. `stop` sets the flag without waiting, so
 * an old probe may still be winding down while a newer one runs.
 */
#include "platform/macos/mic_probe/macos_microphone_probe_manager.hpp"

#include <thread>

#include "common/guarded.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "common/thread_name.hpp"
#include "platform/macos/audio/device_resolution.hpp"
#include "platform/macos/audio/sample_conversion.hpp"
#include "platform/macos/mic_probe/probe_level.hpp"

namespace talvoro::platform::macos {

namespace {

namespace log = common::log;
using audio_input::SampleFormat;
using Clock = std::chrono::steady_clock;
using StopFlag = std::shared_ptr<std::atomic<bool>>;
using LevelCell = common::Guarded<mic_probe::LevelState>;

struct ProbeInner {
  std::uint64_t last_id = 0;
  // True in this flag asks the probe to stop; null means no probe is current. Each start makes a
  // fresh flag, so a later start cannot revive a stopped thread.
  StopFlag running;
};

void emit_reading(const framework::AppHandle& app, std::uint64_t probe_id, const std::optional<std::string>& device_id,
                  float level, float peak) {
  common::json::Json payload;
  payload["probe_id"] = probe_id;
  payload["device_id"] = device_id ? common::json::Json(*device_id) : common::json::Json(nullptr);
  payload["level"] = common::json::float_json(level);
  payload["peak"] = common::json::float_json(peak);
  (void)app.emit("microphone_probe_level", std::move(payload));
}

// The data path of one probe stream.
class ProbeCallback {
 public:
  ProbeCallback(framework::AppHandle app, StopFlag stop, std::shared_ptr<LevelCell> level, std::uint64_t probe_id,
                std::optional<std::string> device_id)
      : app_(std::move(app)),
        device_id_(std::move(device_id)),
        stop_(std::move(stop)),
        level_(std::move(level)),
        probe_id_(probe_id) {}

  void consume(const std::vector<float>& frame) {
    if (stop_->load() || frame.empty()) {
      return;
    }
    std::optional<mic_probe::ProbeReading> reading;
    {
      // The lock covers only the level update; the event goes out after it is released, so
      // emitting does not hold up the idle loop.
      auto guard = level_->lock();
      if (!guard) {
        return;
      }
      reading = mic_probe::probe_consume(**guard, frame_peak(frame), frame.size(), Clock::now());
    }
    if (reading) {
      emit_reading(app_, probe_id_, device_id_, reading->level, reading->peak);
    }
  }

 private:
  framework::AppHandle app_;
  std::optional<std::string> device_id_;
  StopFlag stop_;
  std::shared_ptr<LevelCell> level_;
  std::uint64_t probe_id_;
};

}  // namespace

// Owned jointly by the manager and its probe threads, so the app handle and audio host outlive a
// manager destroyed while a thread is still finishing.
struct MacosMicrophoneProbeManager::Shared {
  Shared(framework::AppHandle app_handle, std::shared_ptr<audio_input::AudioHost> audio_host,
         std::chrono::milliseconds poll)
      : app(std::move(app_handle)), host(std::move(audio_host)), idle_poll(poll) {}

  framework::AppHandle app;
  std::shared_ptr<audio_input::AudioHost> host;
  std::chrono::milliseconds idle_poll;
  common::Guarded<ProbeInner> inner;

  void run_probe(const StopFlag& stop, std::uint64_t probe_id, const std::optional<std::string>& device_id) const;
};

void MacosMicrophoneProbeManager::Shared::run_probe(const StopFlag& stop, std::uint64_t probe_id,
                                                    const std::optional<std::string>& device_id) const {
  // Failures in here cannot reach the caller of `start`, so each one is told to the page as a
  // single reading with zero level and peak.
  const auto zero_reading = [&] { emit_reading(app, probe_id, device_id, 0.0f, 0.0f); };
  std::shared_ptr<audio_input::InputDevice> device;
  if (device_id && !device_id->empty()) {
    device = resolve_input_device(*host, *device_id);
  } else {
    device = host->default_input_device();
  }
  if (!device) {
    zero_reading();
    return;
  }
  const auto config = device->default_input_config();
  if (!config) {
    log::write("[coreaudio-probe] default config failed: {}", config.error());
    zero_reading();
    return;
  }
  auto level = std::make_shared<LevelCell>();
  // The state is reset to the current time before the stream exists, since the callback may use it
  // as soon as the stream starts.
  if (auto guard = level->lock()) {
    (*guard)->reset(Clock::now());
  }
  auto callback = std::make_shared<ProbeCallback>(app, stop, level, probe_id, device_id);
  const std::uint16_t channels = config->channels;
  const auto on_error = [](const std::string& error) { log::write("[coreaudio-probe] callback error: {}", error); };
  std::expected<std::unique_ptr<audio_input::InputStream>, std::string> stream;
  // Each supported format is turned into mono floats before `consume`, so the level code handles
  // one kind of sample.
  switch (config->format) {
    case SampleFormat::F32:
      stream = device->build_input_stream_f32(
          *config, [callback, channels](std::span<const float> s) { callback->consume(down_mix(s, channels)); },
          on_error);
      break;
    case SampleFormat::I16:
      stream = device->build_input_stream_i16(
          *config, [callback, channels](std::span<const std::int16_t> s) { callback->consume(to_mono_f32(s, channels)); },
          on_error);
      break;
    case SampleFormat::U16:
      stream = device->build_input_stream_u16(
          *config,
          [callback, channels](std::span<const std::uint16_t> s) { callback->consume(to_mono_f32(s, channels)); },
          on_error);
      break;
    case SampleFormat::Other:
      log::write("[coreaudio-probe] unsupported sample format: {}", config->format_name);
      zero_reading();
      return;
  }
  if (!stream) {
    log::write("[coreaudio-probe] stream build failed: {}", stream.error());
    zero_reading();
    return;
  }
  if (auto started = (*stream)->start(); !started) {
    log::write("[coreaudio-probe] stream start failed: {}", started.error());
    zero_reading();
    return;
  }
  // Leaving this loop destroys the stream, which this function owns. The flag is looked at once
  // per `idle_poll`, so with a poll of 50 ms, for example, a stop can take about that long to end
  // the thread.
  while (!stop->load()) {
    std::this_thread::sleep_for(idle_poll);
    std::optional<mic_probe::ProbeReading> reading;
    if (auto guard = level->lock()) {
      reading = mic_probe::probe_idle_decay(**guard, Clock::now());
    }
    // The flag is read again because a stop may have come during the sleep, and the decay reading
    // is then dropped.
    if (reading && !stop->load()) {
      emit_reading(app, probe_id, device_id, reading->level, reading->peak);
    }
  }
}

MacosMicrophoneProbeManager::MacosMicrophoneProbeManager(framework::AppHandle app,
                                                         std::shared_ptr<audio_input::AudioHost> host,
                                                         std::chrono::milliseconds idle_poll)
    : shared_(std::make_shared<Shared>(std::move(app), std::move(host), idle_poll)) {}

MacosMicrophoneProbeManager::~MacosMicrophoneProbeManager() { stop(); }

std::expected<std::uint64_t, std::string> MacosMicrophoneProbeManager::start(std::optional<std::string> device_id) {
  auto guard = shared_->inner.lock();
  if (!guard) {
    return std::unexpected(std::string("[coreaudio-probe] state lock poisoned"));
  }
  ProbeInner& inner = **guard;
  // The old probe is told to stop before its flag is replaced below, because afterwards the
  // manager could no longer reach it.
  if (inner.running) {
    inner.running->store(true);
  }
  // Ids start at 1 and rise by one per call, so a listener can tell readings of the current probe
  // from late ones of an earlier probe.
  const std::uint64_t probe_id = ++inner.last_id;
  inner.running = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread([shared = shared_, stop = inner.running, probe_id, device_id = std::move(device_id)] {
      common::set_current_thread_name("talvoro-probe");
      shared->run_probe(stop, probe_id, device_id);
    }).detach();
  } catch (const std::system_error&) {
    // Not reported: the page sees no readings.
  }
  return probe_id;
}

void MacosMicrophoneProbeManager::stop() {
  auto guard = shared_->inner.lock();
  if (!guard) {
    return;
  }
  // Taking the pointer out makes a second `stop` do nothing; `last_id` stays, so the next start
  // does not reuse an id.
  if (auto running = std::exchange((*guard)->running, nullptr)) {
    running->store(true);
  }
}

}  // namespace talvoro::platform::macos
