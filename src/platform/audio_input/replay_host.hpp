#pragma once

// The replay input device: a WAV file (read with libsndfile, at the file's own rate and channel count)
// or a generated signal, played in real time as if it were a microphone. Each stream starts the source
// from its beginning; past the end of a file it delivers silence, as a quiet microphone would. It is
// how tests, benchmarks and a headless machine feed speech into the running program.

#include <memory>
#include <string>
#include <string_view>

#include "common/environment.hpp"
#include "platform/audio_input/audio_input.hpp"

namespace talvoro::platform::audio_input {

// The variable that selects the replay device for a run: a WAV file path, or "generated:speech" /
// "generated:tone" (48 kHz mono).
inline constexpr std::string_view kReplayInputVariable = "TALVORO_REPLAY_INPUT";
inline constexpr std::uint32_t kGeneratedSignalRate = 48000;

// A host with the one replay device; a source that cannot be opened gives an error text.
std::expected<std::shared_ptr<AudioHost>, std::string> make_replay_host(std::string_view source);

// The replay host when TALVORO_REPLAY_INPUT is set (a source that cannot be opened is logged and gives
// a host without devices, never the real microphone), else PortAudio.
std::shared_ptr<AudioHost> default_audio_host(const common::EnvLookup& env = common::process_environment());

}  // namespace talvoro::platform::audio_input
