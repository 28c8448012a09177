/*
 * Fills a table of PortAudio function pointers from the shared library at run time and keeps the
 * outcome, the table or an error text, for the rest of the process.
 */
#include "platform/audio_input/portaudio_calls.hpp"

#include "platform/audio_input/shared_object.hpp"

namespace talvoro::platform::audio_input {
namespace {

// The ABI the header describes.
constexpr const char* kLibrary = "libportaudio.so.2";

std::expected<PortAudioCalls, std::string> load() {
  const auto library = SharedObject::open(kLibrary);
  if (!library) {
    return std::unexpected(library.error());
  }
  PortAudioCalls calls;
  // The table is handed out only when the combined result of the binds is good, so callers need
  // not test single pointers.
  if (auto bound = all_bound({
          library->bind("Pa_Initialize", calls.initialize),
          library->bind("Pa_Terminate", calls.terminate),
          library->bind("Pa_GetErrorText", calls.error_text),
          library->bind("Pa_GetDeviceCount", calls.device_count),
          library->bind("Pa_GetDefaultInputDevice", calls.default_input_device),
          library->bind("Pa_GetDeviceInfo", calls.device_info),
          library->bind("Pa_GetHostApiInfo", calls.host_api_info),
          library->bind("Pa_OpenStream", calls.open_stream),
          library->bind("Pa_StartStream", calls.start_stream),
          library->bind("Pa_AbortStream", calls.abort_stream),
          library->bind("Pa_CloseStream", calls.close_stream),
      });
      !bound) {
    return std::unexpected(bound.error());
  }
  return calls;
}

}  // namespace

const std::expected<PortAudioCalls, std::string>& portaudio_calls() {
  // Initialisation of a local static runs once, and threads arriving meanwhile wait for it. A
  // failed load is kept too, so it is not retried.
  static const auto* calls = new std::expected<PortAudioCalls, std::string>(load());  // used until the end
  return *calls;
}

}  // namespace talvoro::platform::audio_input
