#pragma once

// ALSA and JACK print their own diagnostics to standard error while PortAudio probes its host APIs
// (dozens of "ALSA lib …" lines on a machine without a sound card). Installing their error hooks sends
// those lines to spdlog at debug level instead, so standard error keeps only the program's own lines
// unless SPDLOG_LEVEL asks for more.

namespace talvoro::platform::audio_input {

// Idempotent; call once PortAudio is loaded (it brings ALSA and JACK) and before Pa_Initialize.
void route_audio_library_diagnostics();

}  // namespace talvoro::platform::audio_input
