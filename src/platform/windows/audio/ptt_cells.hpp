#pragma once

// When the last trigger key went down, shared with the capture: the key tap writes it on every trigger
// key-down, the capture reads it at playback start.

#include <cstdint>

namespace talvoro::platform {

// Records a trigger key-down now.
void record_trigger_key_down();

// Whole ms from the last trigger key-down to now; 0 when no key went down since launch.
std::uint64_t ms_since_trigger_key_down();

}  // namespace talvoro::platform
