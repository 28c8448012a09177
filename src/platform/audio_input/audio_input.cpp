/*
 * Holds the logic that does not depend on a particular audio back end: it words a device's
 * description, picks the inputs out of a host's devices and splits device ids. It builds on what a
 * host and its devices report through `details`, `supports_input` and `ready`.
 */
#include "platform/audio_input/audio_input.hpp"

#include <fmt/format.h>

namespace talvoro::platform::audio_input {

// The switch has no default, so a compiler can warn when a new connection lacks a word. `Unknown`
// gives none, which lets callers leave the part out.
std::optional<std::string_view> connection_word(DeviceConnection connection) {
  switch (connection) {
    case DeviceConnection::BuiltIn: return "built_in";
    case DeviceConnection::Usb: return "usb";
    case DeviceConnection::Bluetooth: return "bluetooth";
    case DeviceConnection::Pci: return "pci";
    case DeviceConnection::FireWire: return "firewire";
    case DeviceConnection::Thunderbolt: return "thunderbolt";
    case DeviceConnection::Hdmi: return "hdmi";
    case DeviceConnection::Line: return "line";
    case DeviceConnection::Spdif: return "spdif";
    case DeviceConnection::Network: return "network";
    case DeviceConnection::Virtual: return "virtual";
    case DeviceConnection::DisplayPort: return "display_port";
    case DeviceConnection::Aggregate: return "aggregate";
    case DeviceConnection::Unknown: break;
  }
  return std::nullopt;
}

// Missing or empty parts are skipped together with their comma: the name "Desk Mic" with no
// manufacturer, the kind "Microphone" and a USB connection gives "Desk Mic, Microphone, usb".
std::string describe_line(const DeviceDescription& description) {
  std::string line = description.name;
  for (const auto& part : {description.manufacturer, description.kind}) {
    if (part && !part->empty()) {
      line += ", " + *part;
    }
  }
  if (const auto word = connection_word(description.connection)) {
    line += ", ";
    line += *word;
  }
  return line;
}

std::expected<std::string, std::string> InputDevice::description() const {
  auto read = details();
  if (!read) {
    return std::unexpected(std::move(read.error()));
  }
  return describe_line(*read);
}

// Keeps the order of `devices()`. A host without inputs gives an empty list, not an error.
std::expected<std::vector<std::shared_ptr<InputDevice>>, std::string> AudioHost::input_devices() {
  std::vector<std::shared_ptr<InputDevice>> inputs;
  for (auto& device : devices()) {
    if (device->supports_input()) {
      inputs.push_back(std::move(device));
    }
  }
  return inputs;
}

// When the host is not ready, its reason is added after the text, so that a missing device is not
// reported without its cause.
std::string no_device_text(AudioHost& host, std::string_view text) {
  const auto ready = host.ready();
  return ready ? std::string(text) : fmt::format("{}: {}", text, ready.error());
}

std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::F32:
      return "F32";
    case SampleFormat::I16:
      return "I16";
    case SampleFormat::U16:
      return "U16";
    case SampleFormat::Other:
      break;
  }
  return "Other";
}

// Splits at the first colon only, so the second part may hold more of them: "a:b:c" gives "a" and
// "b:c". Without a colon there is no id; an empty part on either side is accepted.
std::optional<DeviceId> DeviceId::parse(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) {
    return std::nullopt;
  }
  return DeviceId{std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

}  // namespace talvoro::platform::audio_input
