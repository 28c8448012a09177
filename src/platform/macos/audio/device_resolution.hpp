#pragma once

#include <memory>
#include <string_view>

#include "platform/audio_input/audio_input.hpp"

namespace talvoro::platform::macos {

// The stored microphone preference to a device: the identifier text ("host:device") when the host has
// that device; else the first input device whose description equals the text byte for byte; else none.
std::shared_ptr<audio_input::InputDevice> resolve_input_device(audio_input::AudioHost& host, std::string_view id_text);

}  // namespace talvoro::platform::macos
