#pragma once

// The start-up of the triggers: the global send and undo shortcuts, the mouse trigger and the edit-signal
// keyboard hook (both disabled fronts here), and the key tap over the desktop, all posting onto the
// runtime's command queue; and their stop at shutdown. Failures are logged and start-up goes on
// without the feature.

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "app/bootstrap/bootstrap.hpp"
#include "common/async_runtime/async_runtime.hpp"
#include "common/environment.hpp"
#include "common/guarded.hpp"
#include "core/runtime_vocabulary/command_queue.hpp"
#include "core/runtime_vocabulary/recording_state_flag.hpp"
#include "framework/app_handle.hpp"
#include "platform/host/host_desktop.hpp"
#include "platform/macos/keyboard_trigger/trigger_cells.hpp"
#include "platform/windows/hotkey/windows_hotkey_manager.hpp"
#include "platform/windows/keyboard_input_trigger/windows_keyboard_input_trigger.hpp"
#include "platform/windows/keyboard_trigger/windows_keyboard_trigger.hpp"
#include "platform/windows/mouse_trigger/windows_mouse_trigger.hpp"

namespace talvoro::app::bootstrap {

// What the pages and the shutdown hold of the triggers.
struct TriggerHandles {
  std::shared_ptr<platform::WindowsHotkeyManager> hotkeys;  // null without the global-shortcut plugin
  std::shared_ptr<common::Guarded<platform::WindowsMouseTrigger>> mouse_trigger;
  // The trigger-mode cells the preference command writes, one per trigger that reads one.
  std::vector<std::shared_ptr<platform::TriggerModeCell>> voice_trigger_modes;
  // Absent when the key tap was not started.
  std::shared_ptr<platform::InputBindingsCell> input_bindings;
  std::shared_ptr<platform::SuspendedFlag> keyboard_trigger_suspended;
  std::unique_ptr<platform::WindowsKeyboardInputTrigger> key_tap;
};

// The triggers post onto `sender` (the runtime's queue) and read `recording` (the runtime's recording
// state).
struct TriggerTargets {
  core::RuntimeCommandSender sender;
  std::shared_ptr<const core::RecordingStateFlag> recording;
};

// How the global shortcuts' outcome is logged; the degraded start has its own words.
struct HotkeyLogTexts {
  std::string_view registered;  // effective equals requested: "{}" the bindings
  std::string_view fallback;    // effective differs: "{} → {}" requested, effective
  std::string_view failed;      // "{}" the error
};
inline constexpr HotkeyLogTexts kNormalHotkeyTexts{"[bootstrap] 热键注册成功: {}", "[bootstrap] 热键 fallback: {} → {}",
                                                   "[bootstrap] ⚠ 热键注册失败: {}"};
inline constexpr HotkeyLogTexts kDegradedHotkeyTexts{"[bootstrap] 降级模式热键注册: {}",
                                                     "[bootstrap] 降级模式热键 fallback: {} → {}",
                                                     "[bootstrap] ⚠ 降级模式热键注册失败: {}"};

// The shortcuts, the mouse trigger, the edit-signal keyboard hook and the key tap, in this order.
TriggerHandles start_triggers(const BootstrappedServices& services, const TriggerTargets& targets,
                              common::AsyncRuntime& async_runtime, const framework::AppHandle& app,
                              const common::EnvLookup& env = common::process_environment(),
                              const HotkeyLogTexts& texts = kNormalHotkeyTexts);

// Ends the key tap's thread and drops the hotkey manager. Call it before the runtime stops.
void stop_triggers(TriggerHandles& triggers);

}  // namespace talvoro::app::bootstrap
