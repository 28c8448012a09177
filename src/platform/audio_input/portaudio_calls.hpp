#pragma once

// PortAudio's functions, from the library opened on first use (see shared_object.hpp).

#include <expected>
#include <string>

#include <portaudio.h>

namespace talvoro::platform::audio_input {

struct PortAudioCalls {
  decltype(&Pa_Initialize) initialize = nullptr;
  decltype(&Pa_Terminate) terminate = nullptr;
  decltype(&Pa_GetErrorText) error_text = nullptr;
  decltype(&Pa_GetDeviceCount) device_count = nullptr;
  decltype(&Pa_GetDefaultInputDevice) default_input_device = nullptr;
  decltype(&Pa_GetDeviceInfo) device_info = nullptr;
  decltype(&Pa_GetHostApiInfo) host_api_info = nullptr;
  decltype(&Pa_OpenStream) open_stream = nullptr;
  decltype(&Pa_StartStream) start_stream = nullptr;
  decltype(&Pa_AbortStream) abort_stream = nullptr;
  decltype(&Pa_CloseStream) close_stream = nullptr;
};

// Opens the library the first time it is asked (on whichever thread asks), then answers the same.
const std::expected<PortAudioCalls, std::string>& portaudio_calls();

}  // namespace talvoro::platform::audio_input
