#pragma once

// The front of the key tap that start-up uses on every platform: it creates the steering cells (trigger
// mode, live bindings, suspended flag), starts the tap thread "macos-kbd-tap" with its own run loop, and
// keeps the cells for the page commands. Changes reach the tap only through the cells.

#include <memory>
#include <thread>

#include "common/environment.hpp"
#include "core/domain_models/preference_values.hpp"
#include "core/input_bindings/input_bindings.hpp"
#include "core/runtime_vocabulary/command_queue.hpp"
#include "core/runtime_vocabulary/recording_state_flag.hpp"
#include "platform/host/host_run_loop.hpp"
#include "platform/macos/keyboard_trigger/key_tap.hpp"
#include "platform/macos/keyboard_trigger/trigger_cells.hpp"

namespace talvoro::platform {

class WindowsKeyboardInputTrigger {
 public:
  // False only when "VEKO_KB_TRIGGER" is exactly "0".
  static bool enabled_via_env(const common::EnvLookup& env);

  // Starts the tap thread over `host` (which must outlive the trigger). Without a thread the trigger
  // has no tap, and nothing is logged.
  static std::unique_ptr<WindowsKeyboardInputTrigger> start(KeyTapHost host, core::RuntimeCommandSender sender,
                                                            core::VoiceTriggerMode mode, core::InputBindings bindings,
                                                            std::shared_ptr<const core::RecordingStateFlag> recording,
                                                            KeyTapSettings settings);

  ~WindowsKeyboardInputTrigger();
  WindowsKeyboardInputTrigger(const WindowsKeyboardInputTrigger&) = delete;
  WindowsKeyboardInputTrigger& operator=(const WindowsKeyboardInputTrigger&) = delete;

  const std::shared_ptr<TriggerModeCell>& trigger_mode() const { return cells_.trigger_mode; }
  const std::shared_ptr<InputBindingsCell>& bindings() const { return cells_.bindings; }
  const std::shared_ptr<SuspendedFlag>& suspended() const { return cells_.suspended; }
  bool has_thread() const { return thread_.joinable(); }

  // Ends the tap's run loop and waits for its thread; the running flag is false afterwards.
  void stop();

 private:
  explicit WindowsKeyboardInputTrigger(KeyTapCells cells) : cells_(std::move(cells)) {}

  KeyTapCells cells_;
  std::shared_ptr<HostRunLoop> run_loop_;
  std::thread thread_;
};

}  // namespace talvoro::platform
