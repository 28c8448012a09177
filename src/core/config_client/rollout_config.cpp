/*
 * Stores and loads the flag with the atomic's default sequentially consistent order, so callers
 * take no lock.
 */
#include "core/config_client/rollout_config.hpp"

namespace talvoro::core {

void write_rollout_flag(RolloutConfig& rollout_config, bool value) { rollout_config.short_press_model_first.store(value); }

bool read_rollout_short_press_model_first(const RolloutConfig& rollout_config) {
  return rollout_config.short_press_model_first.load();
}

}  // namespace talvoro::core
