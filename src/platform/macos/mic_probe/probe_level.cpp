/*
 * Turns the peaks of device buffers into meter readings. probe_consume gathers the loudest peak of
 * a window and, once the window is old enough, passes it through gate, curve and smoothing;
 * probe_idle_decay lets the same state fall. Both move window_start, so readings from the two
 * together keep one pace.
 */
#include "platform/macos/mic_probe/probe_level.hpp"

#include <algorithm>
#include <cmath>

namespace talvoro::platform::macos::mic_probe {

namespace {

using namespace std::chrono_literals;

constexpr auto kWindow = 80ms;
constexpr auto kWarmUp = 200ms;
constexpr float kHoldHalfLifeMs = 1200.0f;
constexpr float kSnapToZero = 0.0001f;

float milliseconds_between(Instant from, Instant to) {
  return std::chrono::duration<float, std::milli>(to - from).count();
}

void decay_hold(LevelState& state, Instant now) {
  // The fall depends on elapsed time, not on the number of calls, so uneven buffers do not change
  // its speed: after 600 ms a hold of 0.8 is about 0.57.
  state.held_peak *= std::exp2(-milliseconds_between(state.decay_clock, now) / kHoldHalfLifeMs);
  if (state.held_peak < kSnapToZero) {
    state.held_peak = 0.0f;
  }
  state.decay_clock = now;
}

}  // namespace

void LevelState::reset(Instant now) { *this = LevelState{now, now, now}; }

std::optional<ProbeReading> probe_consume(LevelState& state, float frame_peak, std::size_t frame_length, Instant now) {
  state.peak = std::max(state.peak, frame_peak);
  state.samples += frame_length;
  decay_hold(state, now);
  if (now - state.window_start < kWindow) {
    return std::nullopt;
  }
  const auto close_window = [&state, now] {
    state.peak = 0.0f;
    state.samples = 0;
    state.window_start = now;
  };
  // Warm-up windows are thrown away before they can move the noise floor or the level.
  if (now - state.meter_start < kWarmUp) {
    close_window();
    return std::nullopt;
  }
  // The floor rises slowly and falls fast.
  const float a = state.peak > state.noise_floor ? 0.02f : 0.3f;
  state.noise_floor = a * state.peak + (1.0f - a) * state.noise_floor;
  // With a floor of 0.01 and a peak of 0.11, the floor becomes 0.012, the threshold 0.03 and the
  // gated value sqrt(0.64) = 0.8; a level at 0 then rises to 0.56.
  const float threshold = std::max(2.5f * state.noise_floor, 0.008f);
  const float gated = state.peak <= threshold ? 0.0f : std::sqrt(std::clamp((state.peak - threshold) * 8.0f, 0.0f, 1.0f));
  state.level = gated > state.level ? 0.7f * gated + 0.3f * state.level : 0.3f * gated + 0.7f * state.level;
  state.held_peak = std::max(state.held_peak, state.level);
  close_window();
  return ProbeReading{state.level, state.held_peak};
}

std::optional<ProbeReading> probe_idle_decay(LevelState& state, Instant now) {
  if (now - state.window_start < kWindow) {
    return std::nullopt;
  }
  state.level *= 0.85f;
  decay_hold(state, now);
  if (state.level < kSnapToZero) {
    state.level = 0.0f;
  }
  state.window_start = now;
  return ProbeReading{state.level, state.held_peak};
}

}  // namespace talvoro::platform::macos::mic_probe
