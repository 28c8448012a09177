/*
 * Tries the text as an identifier, then as a description, where the first of several equal ones
 * wins; a failed device listing returns null just as no match does, so callers can't tell them
 * apart.
 */
#include "platform/macos/audio/device_resolution.hpp"

namespace talvoro::platform::macos {

std::shared_ptr<audio_input::InputDevice> resolve_input_device(audio_input::AudioHost& host, std::string_view id_text) {
  if (const auto id = audio_input::DeviceId::parse(id_text)) {
    if (auto device = host.device(*id)) {
      return device;
    }
  }
  auto inputs = host.input_devices();
  if (!inputs) {
    return nullptr;
  }
  for (auto& device : *inputs) {
    const auto description = device->description();
    if (description && *description == id_text) {
      return device;
    }
  }
  return nullptr;
}

}  // namespace talvoro::platform::macos
