#pragma once

// libsndfile's reading functions, from the library opened on first use (see shared_object.hpp): only
// a replay input reads a sound file.

#include <expected>
#include <string>

#include <sndfile.h>

namespace talvoro::platform::audio_input {

struct SndFileCalls {
  decltype(&sf_open) open = nullptr;
  decltype(&sf_close) close = nullptr;
  decltype(&sf_strerror) error_text = nullptr;
  decltype(&sf_readf_short) read_short_frames = nullptr;
  decltype(&sf_readf_float) read_float_frames = nullptr;
};

// Opens the library the first time it is asked (on whichever thread asks), then answers the same.
const std::expected<SndFileCalls, std::string>& sndfile_calls();

}  // namespace talvoro::platform::audio_input
