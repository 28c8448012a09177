#pragma once

// What the key tap sends to the runtime: capture commands for the role edges of the key cluster, and
// edit signals for the keys the user types after an insert. Both run on the tap thread only and post
// with a non-blocking send; a command that does not fit the queue is lost, and the recording state
// repairs the tap's capture state at the next Down edge.

#include <chrono>
#include <cstdint>
#include <optional>

#include "common/clock.hpp"
#include "core/input_bindings/binding.hpp"
#include "core/keyboard_leader/trigger_edge.hpp"
#include "core/runtime_vocabulary/auto_dict_signal_kind.hpp"
#include "core/runtime_vocabulary/command_queue.hpp"
#include "core/runtime_vocabulary/recording_state_flag.hpp"
#include "platform/windows/focus/windows_focus_provider.hpp"

namespace talvoro::platform {

// The tap's own view of the capture it started.
struct TapCaptureState {
  bool capture_active = false;
  std::optional<core::LogicalRole> capture_role{};

  void clear() { *this = TapCaptureState{}; }
};

// Turns one role edge into at most one of RoleCaptureStart, RoleCaptureStop or RoleCaptureBusyHint,
// by the trigger mode (toggle or hold) and the runtime's recording state.
void dispatch_effect(core::TriggerEdge edge, core::LogicalRole role, bool toggle_mode,
                     const core::RecordingStateFlag& recording, TapCaptureState& capture,
                     const core::RuntimeCommandSender& sender);

// The editing meaning of a key-down outside the cluster, from its key code and event flags.
std::optional<core::AutoDictSignalKind> classify_edit_key(std::uint16_t keycode, std::uint64_t flags);

// Sends edit signals: typing at most once per 500 ms, nothing from sensitive windows.
class EditSignalSender {
 public:
  static constexpr std::chrono::milliseconds kTypingInterval{500};

  EditSignalSender(WindowsFocusProvider& focus, const common::Clock& clock) : focus_(focus), clock_(clock) {}

  void send_auto_dict_signal(core::AutoDictSignalKind kind, const core::RuntimeCommandSender& sender);

 private:
  WindowsFocusProvider& focus_;
  const common::Clock& clock_;
  std::optional<std::chrono::steady_clock::time_point> last_typing_signal_{};
};

}  // namespace talvoro::platform
