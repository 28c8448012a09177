#pragma once

#include "core/domain_models/focus_snapshot.hpp"

namespace talvoro::core {

// May an injection into `target` go ahead with `current` in front? Identities compare byte for byte;
// an "unknown" identity matches only through equal, non-empty titles; an empty title on either side
// passes; otherwise the title cores must be equal.
bool focus_matches(const FocusSnapshot& target, const FocusSnapshot& current);

// Is `current` still the focus `target` names (undo, send and the runtime's focus checks)? Identities
// compare lower-cased; an empty target identity never matches; an empty target title matches any
// title, while a target title against an empty current title fails closed.
bool focus_matches_target(const FocusSnapshot& current, const FocusSnapshot& target);

}  // namespace talvoro::core
