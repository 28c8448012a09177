/*
 * Collects the loudest peak of a window and, when a frame closes it, blends the gated peak with
 * the previous level, which is the only value carried into the next window.
 */
#include "platform/macos/audio/level_meter.hpp"

#include <algorithm>

namespace talvoro::platform::macos {

namespace {

constexpr auto kWindow = std::chrono::milliseconds(80);

}  // namespace

void CapsuleLevelState::reset(Instant now) {
  window_start = now;
  samples = 0;
  peak = 0.0f;
  level = 0.0f;
  debug_budget = 8;
}

std::optional<CapsuleLevelReading> capsule_level_step(CapsuleLevelState& state, float frame_peak,
                                                      std::size_t frame_length, CapsuleLevelState::Instant now) {
  state.peak = std::max(state.peak, frame_peak);
  state.samples += frame_length;
  // An old window without samples stays open until a frame brings some.
  if (now - state.window_start < kWindow || state.samples == 0) {
    return std::nullopt;
  }
  const float x = std::clamp(state.peak * 5.0f, 0.0f, 1.0f);
  const float gated = x <= 0.05f ? 0.0f : std::clamp((x - 0.05f) / 0.95f, 0.0f, 1.0f);
  // From level 0, a peak of 0.105 gives x = 0.525, gated = 0.5 and level 0.35; a silent window
  // after it gives 0.65 * 0.35 = 0.2275.
  float level = gated > state.level ? 0.7f * gated + 0.3f * state.level : 0.35f * gated + 0.65f * state.level;
  // Ends the fall at a true 0, which repeated scaling by 0.65 would only creep towards.
  if (level < 0.001f) {
    level = 0.0f;
  }
  const CapsuleLevelReading reading{state.peak, gated, level, state.samples};
  state.level = level;
  state.peak = 0.0f;
  state.samples = 0;
  state.window_start = now;
  return reading;
}

}  // namespace talvoro::platform::macos
