#pragma once

// The cells through which the rest of the program steers the key tap while it runs: the trigger mode
// (one byte), the live bindings (a swap cell of an immutable value; writers replace it whole, the tap
// compares identity) and the suspended flag. The tap reads all three on every event.

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/domain_models/preference_values.hpp"
#include "core/input_bindings/input_bindings.hpp"

namespace talvoro::platform {

// Holds a `VoiceTriggerMode` byte; any value other than 1 (toggle) counts as hold.
using TriggerModeCell = std::atomic<std::uint8_t>;

inline std::shared_ptr<TriggerModeCell> make_trigger_mode_cell(core::VoiceTriggerMode mode) {
  return std::make_shared<TriggerModeCell>(static_cast<std::uint8_t>(mode));
}

class InputBindingsCell {
 public:
  explicit InputBindingsCell(core::InputBindings bindings)
      : value_(std::make_shared<const core::InputBindings>(std::move(bindings))) {}

  std::shared_ptr<const core::InputBindings> load() const { return value_.load(std::memory_order_acquire); }
  // A new value, even when equal to the old one: the tap rebuilds its cluster at its next event.
  void store(core::InputBindings bindings) {
    value_.store(std::make_shared<const core::InputBindings>(std::move(bindings)), std::memory_order_release);
  }

 private:
  std::atomic<std::shared_ptr<const core::InputBindings>> value_;
};

using SuspendedFlag = std::atomic<bool>;

}  // namespace talvoro::platform
