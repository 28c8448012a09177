#pragma once

#include <memory>

#include "platform/audio_input/audio_input.hpp"

namespace talvoro::platform::audio_input {

// The real microphone over PortAudio. A machine without a sound card (or a PortAudio that fails to
// start) gives a host without devices; nothing here waits for a device that is not there.
std::shared_ptr<AudioHost> make_portaudio_host();

}  // namespace talvoro::platform::audio_input
