#pragma once

#include "core/domain_models/focus_snapshot.hpp"

namespace talvoro::platform {

// The frontmost application: taking its snapshot and bringing a target back to the front. The rules
// that compare snapshots are `core::focus_matches` and `core::focus_matches_target`.
class WindowsFocusProvider {
 public:
  virtual ~WindowsFocusProvider() = default;

  // Application name or "unknown", identity (the bundle identifier on macOS) or "unknown", an empty
  // title; without a frontmost application the default snapshot. Never fails.
  virtual core::FocusSnapshot capture_frontmost() = 0;

  // True when the snapshot's application is (or already was) frontmost; an empty or "unknown" identity
  // is skipped. Blocks while it waits for the switch.
  virtual bool activate_app(const core::FocusSnapshot& target) = 0;
};

}  // namespace talvoro::platform
