#pragma once

// The capsule's level meter: per 80 ms window the buffer peak becomes a gated, smoothed level from 0
// to 1 (x5 gain, a 5 % gate, fast rise and slow fall).

#include <chrono>
#include <cstdint>
#include <optional>

namespace talvoro::platform::macos {

struct CapsuleLevelState {
  using Instant = std::chrono::steady_clock::time_point;

  Instant window_start{};
  std::uint64_t samples = 0;
  float peak = 0.0f;
  float level = 0.0f;
  std::uint32_t debug_budget = 8;

  void reset(Instant now);
};

struct CapsuleLevelReading {
  float peak;   // of the window
  float gated;
  float level;  // the value to emit
  std::uint64_t samples;
};

// Adds one frame; once the window is 80 ms old (and holds samples), closes it and returns the reading
// to emit. The caller logs, spends the debug budget, and the window restarts at `now`.
std::optional<CapsuleLevelReading> capsule_level_step(CapsuleLevelState& state, float frame_peak,
                                                      std::size_t frame_length, CapsuleLevelState::Instant now);

}  // namespace talvoro::platform::macos
