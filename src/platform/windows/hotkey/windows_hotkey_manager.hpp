#pragma once

// The global send and undo shortcuts: registered through the framework's global-shortcut plugin, turned
// into runtime commands (non-blocking sends), with the optional 650 ms long press of the send shortcut,
// live rebinding with rollback, and suspension while the settings page records a shortcut.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "common/async_runtime/timers.hpp"
#include "core/domain_models/preference_values.hpp"
#include "core/runtime_vocabulary/command_queue.hpp"
#include "core/trigger_manager/trigger_manager.hpp"
#include "framework/app_handle.hpp"
#include "framework/global_shortcut/global_shortcut_plugin.hpp"
#include "platform/windows/hotkey/hotkey_bindings.hpp"

namespace talvoro::platform {

enum class SendGesturePhase : std::uint8_t { Idle = 0, Pending = 1, LongFired = 2 };

struct SendKeyGesture {
  SendGesturePhase phase = SendGesturePhase::Idle;
};

// The send long press emits this page event instead of a runtime command.
inline constexpr std::string_view kSwitchToTasksTabEvent = "switch_to_tasks_tab";

// Sends the event's command, or for the long press emits the tasks-tab event when `panel` is set.
void try_send_trigger_event(const core::RuntimeCommandSender& sender, core::TriggerSourceKind source,
                            core::TriggerEventKind kind, bool panel, const framework::AppHandle& app);

class WindowsHotkeyManager {
 public:
  static constexpr std::chrono::milliseconds kSendLongPress{650};

  // `executor` runs the long-press timers; `timers` are their sleeps.
  WindowsHotkeyManager(framework::AppHandle app, framework::GlobalShortcutPlugin& plugin,
                       core::RuntimeCommandSender sender, boost::asio::any_io_executor executor,
                       common::Timers& timers = common::steady_timers());

  std::expected<void, std::string> set_send_long_press_action(core::SendLongPressAction action);
  // The bindings actually registered (the persisted ones, else the defaults).
  std::expected<HotkeyBindings, std::string> register_initial(const HotkeyBindings& persisted);
  std::expected<void, std::string> register_all_with_handler(const HotkeyBindings& bindings);
  // The canonical text stored for the slot.
  std::expected<std::string, std::string> apply_new_binding(HotkeySlot slot, std::string_view text);
  std::string current_binding(HotkeySlot slot) const;
  std::expected<void, std::string> suspend_all();
  std::expected<void, std::string> resume_all();

  bool suspended() const { return suspended_.load(); }
  HotkeyBindings bindings() const;
  SendGesturePhase gesture_phase() const;

 private:
  // State the shortcut handler and the long-press timers share; outlives the manager while a timer waits.
  struct Shared {
    framework::AppHandle app;
    core::RuntimeCommandSender sender;
    boost::asio::any_io_executor executor;
    common::Timers* timers;
    std::shared_mutex action_mutex;
    core::SendLongPressAction action = core::SendLongPressAction::Disabled;
    std::mutex gesture_mutex;
    SendKeyGesture gesture{};
    std::atomic<std::uint64_t> generation{0};
  };

  static void on_shortcut(const std::shared_ptr<Shared>& shared, const framework::Shortcut& send,
                          const framework::Shortcut& undo, const framework::Shortcut& pressed,
                          framework::ShortcutState state);
  static void on_send(const std::shared_ptr<Shared>& shared, framework::ShortcutState state);
  static void start_send_gesture_timer(const std::shared_ptr<Shared>& shared, std::uint64_t generation);

  framework::GlobalShortcutPlugin& plugin_;
  std::shared_ptr<Shared> shared_;
  mutable std::shared_mutex bindings_mutex_;
  HotkeyBindings bindings_{};
  std::mutex registration_mutex_;
  std::atomic<bool> suspended_{false};
};

}  // namespace talvoro::platform
