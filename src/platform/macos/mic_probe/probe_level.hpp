#pragma once

// The settings page's microphone meter: a noise-floor gate with a square-root curve, a smoothed level,
// and a held peak that halves every 1.2 s. Readings come per 80 ms window from the device buffers,
// after a 200 ms warm-up, and from an idle decay when no buffers arrive.

#include <chrono>
#include <cstdint>
#include <optional>

namespace talvoro::platform::macos::mic_probe {

using Instant = std::chrono::steady_clock::time_point;

struct LevelState {
  Instant window_start{};
  Instant decay_clock{};
  Instant meter_start{};
  std::uint64_t samples = 0;
  float peak = 0.0f;
  float level = 0.0f;
  float held_peak = 0.0f;
  float noise_floor = 0.01f;

  void reset(Instant now);
};

struct ProbeReading {
  float level;
  float peak;  // the held peak
};

// One device buffer (its peak and length); a reading when it closes a window after the warm-up.
std::optional<ProbeReading> probe_consume(LevelState& state, float frame_peak, std::size_t frame_length, Instant now);

// The probe thread's pass when no buffer closed a window for 80 ms.
std::optional<ProbeReading> probe_idle_decay(LevelState& state, Instant now);

}  // namespace talvoro::platform::macos::mic_probe
