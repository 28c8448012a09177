#include "platform/audio_input/portaudio_host.hpp"

#include <algorithm>
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <portaudio.h>

#include "common/exit_guard.hpp"
#include "common/log.hpp"
#include "platform/audio_input/background_start.hpp"
#include "platform/audio_input/library_diagnostics.hpp"
#include "platform/audio_input/portaudio_calls.hpp"

namespace talvoro::platform::audio_input {

namespace {

constexpr std::string_view kPortAudioHostId = "portaudio";
// Some virtual devices report dozens of channels; speech needs at most two.
constexpr int kMaxChannels = 2;

// PortAudio's own calls are not thread-safe; its callbacks run outside this lock.
std::mutex& portaudio_mutex() {
  static std::mutex mutex;
  return mutex;
}

// A sound system blocked in its start answers as one without devices once this has passed.
constexpr std::chrono::milliseconds kStartLimit{5000};

// Opens the library and starts it; the error says why it cannot be used. On the start's thread.
std::expected<void, std::string> open_and_initialise() {
  const auto& calls = portaudio_calls();
  if (!calls) {
    return std::unexpected(calls.error());
  }
  route_audio_library_diagnostics();
  if (const PaError started = calls->initialize(); started != paNoError) {
    return std::unexpected(std::string(calls->error_text(started)));
  }
  return {};
}

// One Pa_Initialize / Pa_Terminate pair, shared by every host of the process and their open streams.
// The start opens the library (not loaded at the program's start) and probes every sound server
// PortAudio knows; one of them can block it for ever, so it runs in the background and a capture gives
// up on it after `kStartLimit`, and both calls run under an exit guard, so that the process never ends
// inside them and leaves a server's shared lock held for the machine.
class PortAudioLibrary {
 public:
  PortAudioLibrary()
      : start_(
            [error = start_error_] {
              std::lock_guard lock(portaudio_mutex());
              const common::ExitGuard guard;
              auto started = open_and_initialise();
              if (!started) {
                *error = std::move(started.error());  // read once the start is seen to have failed
              }
              return started.has_value();
            },
            [] {
              std::lock_guard lock(portaudio_mutex());
              const common::ExitGuard guard;
              portaudio_calls()->terminate();
            },
            kStartLimit) {}

  // The library's functions, for a caller that has seen `ready()` succeed.
  static const PortAudioCalls& calls() { return *portaudio_calls(); }

  // Nothing once the sound system has started; otherwise why it cannot be used (yet).
  std::expected<void, std::string> ready() {
    switch (start_.state()) {
      case StartState::Succeeded:
        return {};
      case StartState::Failed:
        return std::unexpected(fmt::format("PortAudio did not start: {}", *start_error_));
      case StartState::Running:
        break;
    }
    std::call_once(overdue_logged_, [] {
      common::log::write("[coreaudio] sound system not started after {} ms; no input device until it is",
                         kStartLimit.count());
    });
    return std::unexpected(fmt::format("sound system not started after {} ms", kStartLimit.count()));
  }

  bool initialised() { return ready().has_value(); }

 private:
  // Shared with the start's thread, which can outlive this object.
  std::shared_ptr<std::string> start_error_ = std::make_shared<std::string>();
  BackgroundStart start_;
  std::once_flag overdue_logged_;
};

// The process's library, started by the first host that needs it and kept while any host or stream
// holds it.
std::shared_ptr<PortAudioLibrary> shared_library() {
  struct Current {
    std::mutex mutex;
    std::weak_ptr<PortAudioLibrary> library;
  };
  static auto* current = new Current;  // never destroyed: hosts may go during the process's end
  std::lock_guard lock(current->mutex);
  auto library = current->library.lock();
  if (!library) {
    library = std::make_shared<PortAudioLibrary>();
    current->library = library;
  }
  return library;
}

std::string device_key(const PaDeviceInfo& info) {
  const PaHostApiInfo* api = PortAudioLibrary::calls().host_api_info(info.hostApi);
  return fmt::format("{}/{}", api != nullptr ? api->name : "?", info.name != nullptr ? info.name : "?");
}

template <typename Sample>
struct CallbackContext {
  DataCallback<Sample> data;
  ErrorCallback error;
  int channels;
};

template <typename Sample>
int on_audio(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
             PaStreamCallbackFlags status, void* user) {
  auto* context = static_cast<CallbackContext<Sample>*>(user);
  if ((status & paInputOverflow) != 0 && context->error) {
    context->error("input overflow");
  }
  if (input != nullptr) {
    context->data(std::span<const Sample>(static_cast<const Sample*>(input),
                                          frames * static_cast<unsigned long>(context->channels)));
  }
  return paContinue;
}

template <typename Sample>
class PortAudioStream final : public InputStream {
 public:
  PortAudioStream(std::shared_ptr<PortAudioLibrary> library, std::unique_ptr<CallbackContext<Sample>> context)
      : library_(std::move(library)), context_(std::move(context)) {}
  ~PortAudioStream() override {
    std::lock_guard lock(portaudio_mutex());
    if (stream_ != nullptr) {
      PortAudioLibrary::calls().abort_stream(stream_);
      PortAudioLibrary::calls().close_stream(stream_);  // returns once the callback is no longer running
    }
  }

  std::expected<void, std::string> open(int device, const StreamConfig& config, PaSampleFormat format) {
    const auto& pa = PortAudioLibrary::calls();
    const PaDeviceInfo* info = pa.device_info(device);
    PaStreamParameters input{};
    input.device = device;
    input.channelCount = config.channels;
    input.sampleFormat = format;
    input.suggestedLatency = info != nullptr ? info->defaultLowInputLatency : 0.02;
    std::lock_guard lock(portaudio_mutex());
    const PaError opened = pa.open_stream(&stream_, &input, nullptr, config.sample_rate, paFramesPerBufferUnspecified,
                                          paNoFlag, &on_audio<Sample>, context_.get());
    if (opened != paNoError) {
      stream_ = nullptr;
      return std::unexpected(std::string(pa.error_text(opened)));
    }
    return {};
  }

  std::expected<void, std::string> start() override {
    std::lock_guard lock(portaudio_mutex());
    const auto& pa = PortAudioLibrary::calls();
    if (const PaError started = pa.start_stream(stream_); started != paNoError) {
      return std::unexpected(std::string(pa.error_text(started)));
    }
    return {};
  }

 private:
  std::shared_ptr<PortAudioLibrary> library_;
  std::unique_ptr<CallbackContext<Sample>> context_;
  PaStream* stream_ = nullptr;
};

class PortAudioDevice final : public InputDevice {
 public:
  PortAudioDevice(std::shared_ptr<PortAudioLibrary> library, int index, std::string key, std::string name,
                  int max_input_channels, double default_rate)
      : library_(std::move(library)),
        index_(index),
        key_(std::move(key)),
        name_(std::move(name)),
        max_input_channels_(max_input_channels),
        default_rate_(default_rate) {}

  std::optional<DeviceId> id() const override { return DeviceId{std::string(kPortAudioHostId), key_}; }
  std::expected<DeviceDescription, std::string> details() const override { return DeviceDescription{name_}; }
  bool supports_input() const override { return max_input_channels_ > 0; }

  std::expected<StreamConfig, std::string> default_input_config() const override {
    if (max_input_channels_ <= 0) {
      return std::unexpected(std::string("device has no input channels"));
    }
    if (default_rate_ <= 0) {
      return std::unexpected(std::string("device reports no sample rate"));
    }
    return StreamConfig{static_cast<std::uint32_t>(default_rate_),
                        static_cast<std::uint16_t>(std::min(max_input_channels_, kMaxChannels)), SampleFormat::F32,
                        "F32"};
  }

  std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream_f32(const StreamConfig& config,
                                                                                  DataCallback<float> data,
                                                                                  ErrorCallback error) override {
    return build<float>(config, std::move(data), std::move(error), paFloat32);
  }
  std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream_i16(const StreamConfig& config,
                                                                                  DataCallback<std::int16_t> data,
                                                                                  ErrorCallback error) override {
    return build<std::int16_t>(config, std::move(data), std::move(error), paInt16);
  }
  std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream_u16(const StreamConfig&,
                                                                                  DataCallback<std::uint16_t>,
                                                                                  ErrorCallback) override {
    return std::unexpected(std::string("PortAudio has no unsigned 16-bit samples"));
  }

 private:
  template <typename Sample>
  std::expected<std::unique_ptr<InputStream>, std::string> build(const StreamConfig& config, DataCallback<Sample> data,
                                                                 ErrorCallback error, PaSampleFormat format) {
    auto context = std::make_unique<CallbackContext<Sample>>(
        CallbackContext<Sample>{std::move(data), std::move(error), config.channels});
    auto stream = std::make_unique<PortAudioStream<Sample>>(library_, std::move(context));
    if (auto opened = stream->open(index_, config, format); !opened) {
      return std::unexpected(opened.error());
    }
    return stream;
  }

  std::shared_ptr<PortAudioLibrary> library_;
  int index_;
  std::string key_;
  std::string name_;
  int max_input_channels_;
  double default_rate_;
};

class PortAudioHost final : public AudioHost {
 public:
  std::string id() const override { return std::string(kPortAudioHostId); }

  std::shared_ptr<InputDevice> default_input_device() override {
    if (!library()->initialised()) {
      return nullptr;
    }
    PaDeviceIndex index = paNoDevice;
    {
      std::lock_guard lock(portaudio_mutex());
      index = PortAudioLibrary::calls().default_input_device();
    }
    return index == paNoDevice ? nullptr : make_device(index);
  }

  std::shared_ptr<InputDevice> device(const DeviceId& id) override {
    if (id.host != kPortAudioHostId) {
      return nullptr;
    }
    for (auto& candidate : devices()) {
      if (candidate->id() && candidate->id()->device == id.device) {
        return candidate;
      }
    }
    return nullptr;
  }

  std::expected<void, std::string> ready() override { return library()->ready(); }

  // A sound system that failed to start, or is still starting, cannot be enumerated: that is an error
  // here, not an empty list.
  std::expected<std::vector<std::shared_ptr<InputDevice>>, std::string> input_devices() override {
    if (auto started = ready(); !started) {
      return std::unexpected(std::move(started.error()));
    }
    return AudioHost::input_devices();
  }

  std::vector<std::shared_ptr<InputDevice>> devices() override {
    std::vector<std::shared_ptr<InputDevice>> out;
    if (!library()->initialised()) {
      return out;
    }
    PaDeviceIndex count = 0;
    {
      std::lock_guard lock(portaudio_mutex());
      count = PortAudioLibrary::calls().device_count();
    }
    for (PaDeviceIndex index = 0; index < count; ++index) {
      if (auto device = make_device(index)) {
        out.push_back(std::move(device));
      }
    }
    return out;
  }

 private:
  std::shared_ptr<InputDevice> make_device(PaDeviceIndex index) {
    std::lock_guard lock(portaudio_mutex());
    const PaDeviceInfo* info = PortAudioLibrary::calls().device_info(index);
    if (info == nullptr) {
      return nullptr;
    }
    return std::make_shared<PortAudioDevice>(library(), index, device_key(*info),
                                             info->name != nullptr ? info->name : "", info->maxInputChannels,
                                             info->defaultSampleRate);
  }

  // Started on first use: probing the sound system takes milliseconds that the start-up does not
  // wait for (the capture's prewarm thread asks first).
  const std::shared_ptr<PortAudioLibrary>& library() {
    std::call_once(library_once_, [this] { library_ = shared_library(); });
    return library_;
  }

  std::once_flag library_once_;
  std::shared_ptr<PortAudioLibrary> library_;
};

}  // namespace

std::shared_ptr<AudioHost> make_portaudio_host() { return std::make_shared<PortAudioHost>(); }

}  // namespace talvoro::platform::audio_input
