#pragma once

// The environment switches of recording start and stop, read on every recording.

#include <chrono>

#include "common/environment.hpp"

namespace talvoro::app {

// "ASR_STREAMING": unset or not valid text → on; trimmed and ASCII-lower-cased "", "0", "no", "off" or
// "false" → off; any other value → on.
bool asr_streaming_enabled_by_default(const common::EnvLookup& env);

// "MOCK_ASR" exactly "1": recognition answers its mock text, nothing streams, no rewrite warm-up.
bool mock_asr_enabled(const common::EnvLookup& env);

// "ASR_STOP_POST_ROLL_MS": trimmed, one optional leading "+", decimal digits only, at most 1000 (0 is
// allowed). Anything else, or unset → 250 ms.
std::chrono::milliseconds stop_post_roll_duration(const common::EnvLookup& env);

// "ASR_DEV_PROVIDER" equal to "deepgram_byok" ignoring ASCII case, untrimmed: the one-shot recognition
// goes to the bring-your-own-key service when a key is stored.
bool byok_recognition_requested(const common::EnvLookup& env);

}  // namespace talvoro::app
