#pragma once

// The remote rollout flag: whether a short dictation is rewritten model-first. Shared by the start-up
// (seed from the settings cache), the `/config` poll (writer), the runtime and the pages (readers).

#include <atomic>

namespace talvoro::core {

struct RolloutConfig {
  std::atomic<bool> short_press_model_first{false};
};

void write_rollout_flag(RolloutConfig& rollout_config, bool value);
bool read_rollout_short_press_model_first(const RolloutConfig& rollout_config);

}  // namespace talvoro::core
