#pragma once

// The audio capture layer: hosts, their input devices, and input streams of interleaved samples with
// a data and an error callback. Streams are built stopped, started explicitly, and stopped by
// releasing them (the destructor returns only once no callback runs any more). Backends: PortAudio
// (the real microphone) and the replay device (a WAV file or a generated signal played in real time).

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talvoro::platform::audio_input {

enum class SampleFormat : std::uint8_t { F32, I16, U16, Other };

struct StreamConfig {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::F32;
  std::string format_name = "F32";  // "F32", "I16", "U16", or the layer's name of another format
};

std::string_view sample_format_name(SampleFormat format);

// A device identifier: the host's identifier and the device's, written "host:device".
struct DeviceId {
  std::string host;
  std::string device;
  std::string text() const { return host + ":" + device; }
  // Splits at the first ':'; none without one.
  static std::optional<DeviceId> parse(std::string_view text);
};

// How a device is connected, as far as the layer knows it.
enum class DeviceConnection : std::uint8_t {
  Unknown,
  BuiltIn,
  Usb,
  Bluetooth,
  Pci,
  FireWire,
  Thunderbolt,
  Hdmi,
  Line,
  Spdif,
  Network,
  Virtual,
  DisplayPort,
  Aggregate,
};

// The connection as a word ("built_in", "usb", …, "display_port", "aggregate"); none when unknown.
std::optional<std::string_view> connection_word(DeviceConnection connection);

// What a device says about itself: its name, and its maker, kind and connection where known.
struct DeviceDescription {
  std::string name;
  std::optional<std::string> manufacturer{};
  std::optional<std::string> kind{};  // for example "microphone"
  DeviceConnection connection = DeviceConnection::Unknown;
};

// One line: the name, then what is known of the maker, the kind and the connection, each after ", ".
std::string describe_line(const DeviceDescription& description);

template <typename Sample>
using DataCallback = std::function<void(std::span<const Sample>)>;
using ErrorCallback = std::function<void(const std::string&)>;

class InputStream {
 public:
  // Releasing the stream stops the device; no callback runs once the destructor has returned.
  virtual ~InputStream() = default;
  virtual std::expected<void, std::string> start() = 0;
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  // None when the device reports no identifier.
  virtual std::optional<DeviceId> id() const = 0;
  virtual std::expected<DeviceDescription, std::string> details() const = 0;
  // The description as one line (`describe_line`).
  std::expected<std::string, std::string> description() const;
  virtual bool supports_input() const = 0;
  virtual std::expected<StreamConfig, std::string> default_input_config() const = 0;

  // `config` comes from `default_input_config`; each builds a stopped stream for its sample type.
  virtual std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream_f32(
      const StreamConfig& config, DataCallback<float> data, ErrorCallback error) = 0;
  virtual std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream_i16(
      const StreamConfig& config, DataCallback<std::int16_t> data, ErrorCallback error) = 0;
  virtual std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream_u16(
      const StreamConfig& config, DataCallback<std::uint16_t> data, ErrorCallback error) = 0;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  virtual std::string id() const = 0;
  // None when the system has no input device.
  virtual std::shared_ptr<InputDevice> default_input_device() = 0;
  // The device of this host with the given identifier, if it exists.
  virtual std::shared_ptr<InputDevice> device(const DeviceId& id) = 0;
  virtual std::vector<std::shared_ptr<InputDevice>> devices() = 0;
  // The devices with input support, in the host's order; an error text when the host cannot enumerate.
  virtual std::expected<std::vector<std::shared_ptr<InputDevice>>, std::string> input_devices();
  // Nothing when the host's sound system is up; otherwise why it is not (its library cannot be loaded,
  // or its start failed), and the host then has no devices.
  virtual std::expected<void, std::string> ready() { return {}; }
};

// `text` (saying that there is no device), followed by ": " and why when the host's sound system is
// down, so that a missing library is not taken for a missing microphone.
std::string no_device_text(AudioHost& host, std::string_view text);

}  // namespace talvoro::platform::audio_input
