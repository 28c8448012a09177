#pragma once

// A scriptable audio capture layer for the capture front's tests: devices with their configuration,
// build and start failures, builds that wait for the test, and streams the test feeds by hand (zeros,
// tones, bursts that overflow the frame queue) from its own thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_input/audio_input.hpp"

namespace talvoro::testing {

// The test's end of one built stream. Feeding calls the data callback under the stream's lock, so no
// callback runs once the stream is released.
class FakeStreamHandle {
 public:
  bool started() const;
  bool released() const;
  std::uint32_t sample_rate() const { return sample_rate_; }
  // False when the stream is not started or already released (nothing delivered).
  bool feed_f32(std::span<const float> samples);
  bool feed_i16(std::span<const std::int16_t> samples);
  bool feed_u16(std::span<const std::uint16_t> samples);

 private:
  friend class FakeInputDevice;
  friend class FakeStreamOwner;
  mutable std::mutex mutex_;
  bool started_ = false;
  bool released_ = false;
  std::uint32_t sample_rate_ = 0;
  platform::audio_input::DataCallback<float> f32_;
  platform::audio_input::DataCallback<std::int16_t> i16_;
  platform::audio_input::DataCallback<std::uint16_t> u16_;
};

class FakeInputDevice final : public platform::audio_input::InputDevice {
 public:
  FakeInputDevice(std::string key, std::string description, platform::audio_input::StreamConfig config);

  // Script; may change while captures run.
  void set_config(std::expected<platform::audio_input::StreamConfig, std::string> config);
  void fail_builds(std::optional<std::string> error);
  void fail_starts(std::optional<std::string> error);
  // The next build waits until `release_held_build` (or forever when never released).
  void hold_next_build();
  void release_held_build();
  bool build_is_held() const;
  // Each stream built from now on takes `delay` to close, as a slow driver's does: it is released only
  // once that has passed.
  void delay_releases(std::chrono::milliseconds delay);
  void set_id_readable(bool readable);
  void set_supports_input(bool supports);
  // What the device says about itself; by default only its name (the description it was made with).
  void set_details(std::expected<platform::audio_input::DeviceDescription, std::string> details);

  std::vector<std::shared_ptr<FakeStreamHandle>> streams() const;
  std::shared_ptr<FakeStreamHandle> last_stream() const;
  std::size_t builds() const;

  std::optional<platform::audio_input::DeviceId> id() const override;
  std::expected<platform::audio_input::DeviceDescription, std::string> details() const override;
  bool supports_input() const override;
  std::expected<platform::audio_input::StreamConfig, std::string> default_input_config() const override;
  std::expected<std::unique_ptr<platform::audio_input::InputStream>, std::string> build_input_stream_f32(
      const platform::audio_input::StreamConfig& config, platform::audio_input::DataCallback<float> data,
      platform::audio_input::ErrorCallback error) override;
  std::expected<std::unique_ptr<platform::audio_input::InputStream>, std::string> build_input_stream_i16(
      const platform::audio_input::StreamConfig& config, platform::audio_input::DataCallback<std::int16_t> data,
      platform::audio_input::ErrorCallback error) override;
  std::expected<std::unique_ptr<platform::audio_input::InputStream>, std::string> build_input_stream_u16(
      const platform::audio_input::StreamConfig& config, platform::audio_input::DataCallback<std::uint16_t> data,
      platform::audio_input::ErrorCallback error) override;

 private:
  std::expected<std::unique_ptr<platform::audio_input::InputStream>, std::string> build(
      const platform::audio_input::StreamConfig& config, std::shared_ptr<FakeStreamHandle> handle);

  const std::string key_;
  std::expected<platform::audio_input::DeviceDescription, std::string> details_;
  mutable std::mutex mutex_;
  std::condition_variable build_released_;
  std::expected<platform::audio_input::StreamConfig, std::string> config_;
  std::optional<std::string> build_error_;
  std::optional<std::string> start_error_;
  bool hold_next_ = false;
  bool holding_ = false;
  std::chrono::milliseconds release_delay_{0};
  bool id_readable_ = true;
  bool supports_input_ = true;
  std::vector<std::shared_ptr<FakeStreamHandle>> streams_;
  std::size_t builds_ = 0;
};

class FakeAudioHost final : public platform::audio_input::AudioHost {
 public:
  std::shared_ptr<FakeInputDevice> add_device(std::string key, std::string description,
                                              platform::audio_input::StreamConfig config);
  // None: the system has no default input.
  void set_default(std::shared_ptr<FakeInputDevice> device);

  std::string id() const override { return "fake"; }
  std::shared_ptr<platform::audio_input::InputDevice> default_input_device() override;
  std::shared_ptr<platform::audio_input::InputDevice> device(const platform::audio_input::DeviceId& id) override;
  std::vector<std::shared_ptr<platform::audio_input::InputDevice>> devices() override;
  std::expected<std::vector<std::shared_ptr<platform::audio_input::InputDevice>>, std::string> input_devices()
      override;
  // The host cannot list its devices: `input_devices` fails with this text.
  void fail_enumeration(std::optional<std::string> error);
  // The host's sound system is down for this reason: `ready` says it, and there is no default input.
  void fail_start(std::optional<std::string> error);
  std::expected<void, std::string> ready() override;

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<FakeInputDevice>> devices_;
  std::shared_ptr<FakeInputDevice> default_;
  std::optional<std::string> enumeration_error_;
  std::optional<std::string> start_error_;
};

platform::audio_input::StreamConfig fake_config(std::uint32_t rate, std::uint16_t channels,
                                                platform::audio_input::SampleFormat format);

}  // namespace talvoro::testing
