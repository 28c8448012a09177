#pragma once

// The request a long dictation sends to the rewrite service, which organizes the whole text.

#include "app/runtime/short_press_rules.hpp"
#include "core/domain_models/user_preferences.hpp"
#include "core/organizer/rewrite_intent.hpp"

namespace talvoro::app {

// As a short press's request (the same inputs and preferences, base and aliases), but without caret
// context, with the rollout flag as it stands, and naming the focus only when a task is current.
core::RewriteIntent build_long_rewrite_intent(const ShortRewriteInputs& inputs, const core::UserPreferences& preferences,
                                              bool rollout_model_first, bool task_current);

}  // namespace talvoro::app
