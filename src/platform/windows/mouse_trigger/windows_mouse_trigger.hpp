#pragma once

// The mouse trigger. This platform installs no mouse hook: the trigger only keeps its settings cells
// (enabled, middle-button role, suspended, its own trigger mode), which the preference and shortcut
// commands write and nothing here acts on.

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/domain_models/preference_values.hpp"
#include "platform/macos/keyboard_trigger/trigger_cells.hpp"

namespace talvoro::platform {

class WindowsMouseTrigger {
 public:
  // A trigger without a hook: suspended, not enabled, middle role Gesture, mode cell Toggle.
  static WindowsMouseTrigger disabled();
  // The disabled trigger with the enabled setting and middle role stored (and logged).
  static WindowsMouseTrigger start(bool enabled, core::MouseMiddleRole middle_role);

  void set_enabled(bool enabled);
  void set_middle_role(core::MouseMiddleRole role);
  void suspend();
  void resume();

  bool enabled() const { return enabled_->load(); }
  bool suspended() const { return suspended_->load(); }
  core::MouseMiddleRole middle_role() const { return static_cast<core::MouseMiddleRole>(middle_role_->load()); }
  const std::shared_ptr<TriggerModeCell>& trigger_mode() const { return trigger_mode_; }

 private:
  WindowsMouseTrigger() = default;

  std::shared_ptr<std::atomic<bool>> suspended_ = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<std::atomic<bool>> enabled_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<TriggerModeCell> trigger_mode_ = make_trigger_mode_cell(core::VoiceTriggerMode::Toggle);
  std::shared_ptr<std::atomic<std::uint8_t>> middle_role_ =
      std::make_shared<std::atomic<std::uint8_t>>(static_cast<std::uint8_t>(core::MouseMiddleRole::Gesture));
};

}  // namespace talvoro::platform
