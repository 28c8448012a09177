/*
 * Plays an audio host in memory, with streams that carry only the samples a test feeds them. A
 * successful build shares one FakeStreamHandle between the device's stream list, where the test
 * finds it, and a FakeStreamOwner, which goes to the code that asked for the stream. Samples pass
 * from the test through the handle to the data callback, from the owner's start until its
 * destruction. Devices, handles and the host have separate mutexes, so scripts can change while
 * other threads capture.
 */
#include "support/fake_audio_host.hpp"

#include <thread>

namespace talvoro::testing {

using platform::audio_input::DataCallback;
using platform::audio_input::DeviceDescription;
using platform::audio_input::DeviceId;
using platform::audio_input::ErrorCallback;
using platform::audio_input::InputDevice;
using platform::audio_input::InputStream;
using platform::audio_input::SampleFormat;
using platform::audio_input::StreamConfig;

bool FakeStreamHandle::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

bool FakeStreamHandle::released() const {
  std::lock_guard lock(mutex_);
  return released_;
}

// Also returns false when the stream was built for another format, since a build sets only its own
// callback: a stream built as i16 refuses f32 samples. The callback runs with `mutex_` held, so it
// must not query this handle or destroy the stream's owner, both of which lock the same
// non-recursive mutex.
bool FakeStreamHandle::feed_f32(std::span<const float> samples) {
  std::lock_guard lock(mutex_);
  if (!started_ || released_ || !f32_) {
    return false;
  }
  f32_(samples);
  return true;
}

bool FakeStreamHandle::feed_i16(std::span<const std::int16_t> samples) {
  std::lock_guard lock(mutex_);
  if (!started_ || released_ || !i16_) {
    return false;
  }
  i16_(samples);
  return true;
}

bool FakeStreamHandle::feed_u16(std::span<const std::uint16_t> samples) {
  std::lock_guard lock(mutex_);
  if (!started_ || released_ || !u16_) {
    return false;
  }
  u16_(samples);
  return true;
}

// The owning end of a stream, whose lifetime decides when feeding stops. It holds its own copies
// of the start error and release delay, so later changes to the device's script do not reach a
// stream already built.
class FakeStreamOwner final : public InputStream {
 public:
  FakeStreamOwner(std::shared_ptr<FakeStreamHandle> handle, std::optional<std::string> start_error,
                  std::chrono::milliseconds release_delay)
      : handle_(std::move(handle)), start_error_(std::move(start_error)), release_delay_(release_delay) {}
  ~FakeStreamOwner() override {
    // Sleeps before taking the lock, so feeds still get through during a slow close and
    // `released()` turns true only after the delay.
    std::this_thread::sleep_for(release_delay_);
    // Taking the lock waits for a feed in progress, so a callback is not cleared while it runs.
    // Clearing them also frees what they captured, though the handle itself lives on in the
    // device's stream list.
    std::lock_guard lock(handle_->mutex_);
    handle_->released_ = true;
    handle_->f32_ = nullptr;
    handle_->i16_ = nullptr;
    handle_->u16_ = nullptr;
  }
  std::expected<void, std::string> start() override {
    // A failed start leaves `started_` false, so feeds to this stream go on returning false.
    if (start_error_) {
      return std::unexpected(*start_error_);
    }
    std::lock_guard lock(handle_->mutex_);
    handle_->started_ = true;
    return {};
  }

 private:
  std::shared_ptr<FakeStreamHandle> handle_;
  std::optional<std::string> start_error_;
  std::chrono::milliseconds release_delay_;
};

FakeInputDevice::FakeInputDevice(std::string key, std::string description, StreamConfig config)
    : key_(std::move(key)), details_(DeviceDescription{std::move(description)}), config_(std::move(config)) {}

std::expected<DeviceDescription, std::string> FakeInputDevice::details() const {
  std::lock_guard lock(mutex_);
  return details_;
}

void FakeInputDevice::set_details(std::expected<DeviceDescription, std::string> details) {
  std::lock_guard lock(mutex_);
  details_ = std::move(details);
}

void FakeInputDevice::set_config(std::expected<StreamConfig, std::string> config) {
  std::lock_guard lock(mutex_);
  config_ = std::move(config);
}
// Read by each build as it runs; nullopt lets builds succeed again.
void FakeInputDevice::fail_builds(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  build_error_ = std::move(error);
}
void FakeInputDevice::fail_starts(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  start_error_ = std::move(error);
}
void FakeInputDevice::hold_next_build() {
  std::lock_guard lock(mutex_);
  hold_next_ = true;
}
// Clears both flags: a hold that no build has reached yet is cancelled, and a build already
// waiting sees `holding_` false and goes on.
void FakeInputDevice::release_held_build() {
  {
    std::lock_guard lock(mutex_);
    hold_next_ = false;
    holding_ = false;
  }
  build_released_.notify_all();
}
// True only once a build has arrived and is waiting, not as soon as the hold is requested, so a
// test can poll this to know that the other thread is inside the build.
bool FakeInputDevice::build_is_held() const {
  std::lock_guard lock(mutex_);
  return holding_;
}
void FakeInputDevice::delay_releases(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  release_delay_ = delay;
}
void FakeInputDevice::set_id_readable(bool readable) {
  std::lock_guard lock(mutex_);
  id_readable_ = readable;
}
void FakeInputDevice::set_supports_input(bool supports) {
  std::lock_guard lock(mutex_);
  supports_input_ = supports;
}

std::vector<std::shared_ptr<FakeStreamHandle>> FakeInputDevice::streams() const {
  std::lock_guard lock(mutex_);
  return streams_;
}
std::shared_ptr<FakeStreamHandle> FakeInputDevice::last_stream() const {
  std::lock_guard lock(mutex_);
  return streams_.empty() ? nullptr : streams_.back();
}
std::size_t FakeInputDevice::builds() const {
  std::lock_guard lock(mutex_);
  return builds_;
}

std::optional<DeviceId> FakeInputDevice::id() const {
  std::lock_guard lock(mutex_);
  return id_readable_ ? std::optional<DeviceId>(DeviceId{"fake", key_}) : std::nullopt;
}
bool FakeInputDevice::supports_input() const {
  std::lock_guard lock(mutex_);
  return supports_input_;
}
std::expected<StreamConfig, std::string> FakeInputDevice::default_input_config() const {
  std::lock_guard lock(mutex_);
  return config_;
}

// The common end of the three format builders, which differ only in the callback they set on the
// handle. Its steps run in a fixed order: hold, count, fail, then publish the handle.
std::expected<std::unique_ptr<InputStream>, std::string> FakeInputDevice::build(
    const StreamConfig& config, std::shared_ptr<FakeStreamHandle> handle) {
  std::unique_lock lock(mutex_);
  if (hold_next_) {
    // Uses up the request, so a second build arriving during the hold passes straight through.
    hold_next_ = false;
    holding_ = true;
    // The wait gives up the mutex, so the script can change during the hold; the errors and delay
    // read below are those in force after the release.
    build_released_.wait(lock, [this] { return !holding_; });
  }
  // Counts failed attempts too: after one build with an error set, `builds()` is 1 while
  // `streams()` is still empty.
  ++builds_;
  if (build_error_) {
    return std::unexpected(*build_error_);
  }
  handle->sample_rate_ = config.sample_rate;
  // The list gets a copy of the pointer before the owner takes the original, so the test can still
  // inspect the stream after its owner is gone.
  streams_.push_back(handle);
  return std::make_unique<FakeStreamOwner>(std::move(handle), start_error_, release_delay_);
}

std::expected<std::unique_ptr<InputStream>, std::string> FakeInputDevice::build_input_stream_f32(
    const StreamConfig& config, DataCallback<float> data, ErrorCallback) {
  auto handle = std::make_shared<FakeStreamHandle>();
  // Needs no lock, because no other thread can see the handle until `build` puts it in the stream
  // list.
  handle->f32_ = std::move(data);
  return build(config, std::move(handle));
}
std::expected<std::unique_ptr<InputStream>, std::string> FakeInputDevice::build_input_stream_i16(
    const StreamConfig& config, DataCallback<std::int16_t> data, ErrorCallback) {
  auto handle = std::make_shared<FakeStreamHandle>();
  handle->i16_ = std::move(data);
  return build(config, std::move(handle));
}
std::expected<std::unique_ptr<InputStream>, std::string> FakeInputDevice::build_input_stream_u16(
    const StreamConfig& config, DataCallback<std::uint16_t> data, ErrorCallback) {
  auto handle = std::make_shared<FakeStreamHandle>();
  handle->u16_ = std::move(data);
  return build(config, std::move(handle));
}

std::shared_ptr<FakeInputDevice> FakeAudioHost::add_device(std::string key, std::string description,
                                                           StreamConfig config) {
  auto device = std::make_shared<FakeInputDevice>(std::move(key), std::move(description), std::move(config));
  std::lock_guard lock(mutex_);
  devices_.push_back(device);
  // The first device added becomes the default. This also applies after `set_default(nullptr)`:
  // the next device added fills the empty place.
  if (!default_) {
    default_ = device;
  }
  return device;
}

void FakeAudioHost::set_default(std::shared_ptr<FakeInputDevice> device) {
  std::lock_guard lock(mutex_);
  default_ = std::move(device);
}

std::shared_ptr<InputDevice> FakeAudioHost::default_input_device() {
  std::lock_guard lock(mutex_);
  return start_error_ ? nullptr : default_;
}

std::shared_ptr<InputDevice> FakeAudioHost::device(const DeviceId& id) {
  std::lock_guard lock(mutex_);
  if (id.host != "fake") {
    return nullptr;
  }
  for (const auto& device : devices_) {
    // Locks the device's mutex while holding the host's, so code must not take them in the
    // opposite order. A device with an unreadable id is skipped here, although `devices()` still
    // lists it.
    if (auto own = device->id(); own && own->device == id.device) {
      return device;
    }
  }
  return nullptr;
}

std::vector<std::shared_ptr<InputDevice>> FakeAudioHost::devices() {
  std::lock_guard lock(mutex_);
  return {devices_.begin(), devices_.end()};
}

std::expected<std::vector<std::shared_ptr<InputDevice>>, std::string> FakeAudioHost::input_devices() {
  {
    // The lock ends before the base class call, leaving that free to use `devices()`, which takes
    // the same non-recursive mutex.
    std::lock_guard lock(mutex_);
    if (enumeration_error_) {
      return std::unexpected(*enumeration_error_);
    }
  }
  return AudioHost::input_devices();
}

void FakeAudioHost::fail_enumeration(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  enumeration_error_ = std::move(error);
}

void FakeAudioHost::fail_start(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  start_error_ = std::move(error);
}

std::expected<void, std::string> FakeAudioHost::ready() {
  std::lock_guard lock(mutex_);
  if (start_error_) {
    return std::unexpected(*start_error_);
  }
  return {};
}

// Fills in the format name to match the format, with "I24" for Other: `fake_config(48000, 2,
// SampleFormat::Other)` gives 48000, 2, Other and "I24".
StreamConfig fake_config(std::uint32_t rate, std::uint16_t channels, SampleFormat format) {
  return StreamConfig{rate, channels, format,
                      format == SampleFormat::Other ? std::string("I24")
                                                    : std::string(platform::audio_input::sample_format_name(format))};
}

}  // namespace talvoro::testing
