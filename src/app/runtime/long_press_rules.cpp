/*
 * Derives the long-dictation request from the short-press one, so both share a single set of
 * rules.
 */
#include "app/runtime/long_press_rules.hpp"

namespace talvoro::app {

core::RewriteIntent build_long_rewrite_intent(const ShortRewriteInputs& inputs, const core::UserPreferences& preferences,
                                              bool rollout_model_first, bool task_current) {
  core::RewriteIntent intent = build_short_rewrite_intent(inputs, preferences, rollout_model_first, std::nullopt);
  // Without a task the pipeline passes only a default focus, which must not be named as the real
  // one.
  if (!task_current) {
    intent.app_name.reset();
    intent.window_title.reset();
  }
  return intent;
}

}  // namespace talvoro::app
