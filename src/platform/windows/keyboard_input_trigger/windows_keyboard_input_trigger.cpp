/*
 * Wires the key tap together: start builds the cells and the run loop and hands both to a new
 * thread, and stop ends the loop and then joins that thread.
 */
#include "platform/windows/keyboard_input_trigger/windows_keyboard_input_trigger.hpp"

namespace talvoro::platform {

bool WindowsKeyboardInputTrigger::enabled_via_env(const common::EnvLookup& env) { return env("VEKO_KB_TRIGGER") != "0"; }

std::unique_ptr<WindowsKeyboardInputTrigger> WindowsKeyboardInputTrigger::start(
    KeyTapHost host, core::RuntimeCommandSender sender, core::VoiceTriggerMode mode, core::InputBindings bindings,
    std::shared_ptr<const core::RecordingStateFlag> recording, KeyTapSettings settings) {
  std::unique_ptr<WindowsKeyboardInputTrigger> trigger(new WindowsKeyboardInputTrigger(
      KeyTapCells{std::move(sender), make_trigger_mode_cell(mode), std::move(recording),
                  std::make_shared<InputBindingsCell>(std::move(bindings)), std::make_shared<SuspendedFlag>(false)}));
  trigger->run_loop_ = std::make_shared<HostRunLoop>(*host.clock);
  if (auto thread = spawn_speak_tap(host, trigger->cells_, settings, trigger->run_loop_)) {
    trigger->thread_ = std::move(*thread);
  } else {
    trigger->run_loop_.reset();  // no thread, no tap
  }
  return trigger;
}

WindowsKeyboardInputTrigger::~WindowsKeyboardInputTrigger() { stop(); }

// The loop is told to end before the join, which would otherwise wait on a tap still running. A
// repeated call, such as the destructor's after an explicit stop, finds no joinable thread and
// skips the join.
void WindowsKeyboardInputTrigger::stop() {
  if (run_loop_) {
    run_loop_->stop();
  }
  if (thread_.joinable()) {
    thread_.join();
  }
}

}  // namespace talvoro::platform
