/*
 * Registers the send and undo shortcuts and turns their key events into runtime commands.
 * Registration goes through register_all_with_handler, whose handler passes events to on_shortcut
 * and from there to on_send or straight to the command queue. The gesture phase, the generation
 * counter and the long-press action sit in Shared, which the handler reaches weakly and the timers
 * hold strongly. register_initial, apply_new_binding, suspend_all and resume_all hold
 * registration_mutex_ across the plugin calls, but bindings_mutex_ only while the stored texts are
 * read or written.
 */
#include "platform/windows/hotkey/windows_hotkey_manager.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "common/enum_words.hpp"
#include "common/log.hpp"

namespace talvoro::platform {

using core::TriggerEventKind;
using core::TriggerSourceKind;
using framework::ShortcutState;

namespace {

void post_command(const core::RuntimeCommandSender& sender, TriggerEventKind kind) {
  auto command = core::trigger_manager::normalize_trigger_event(TriggerSourceKind::Keyboard, kind);
  if (!command) {
    return;
  }
  if (auto sent = sender.try_send(core::RuntimeCommand(std::move(*command))); !sent) {
    common::log::write("[hotkey] 命令发送失败: {}", common::to_text(sent.error()));
  }
}

// The coroutine frame holds keep_alive and then by value until the sleep ends, but timers only by
// reference, so the timers object must outlive the wait.
boost::asio::awaitable<void> wait_then(std::shared_ptr<void> keep_alive, common::Timers& timers,
                                       std::chrono::milliseconds delay, std::function<void()> then) {
  co_await timers.sleep_for(delay);
  then();
  (void)keep_alive;
}

}  // namespace

void try_send_trigger_event(const core::RuntimeCommandSender& sender, TriggerSourceKind source, TriggerEventKind kind,
                            bool panel, const framework::AppHandle& app) {
  // A long press never becomes a runtime command: with panel set it emits the page event,
  // otherwise it is only logged.
  if (kind == TriggerEventKind::SendLongPress) {
    common::log::write("[trigger] {} {} -> {}", common::variant_name(source), common::variant_name(kind),
                       panel ? "open_code_review_panel" : "unassigned");
    if (panel) {
      if (auto emitted = app.emit(kSwitchToTasksTabEvent, nullptr); !emitted) {
        common::log::write("[hotkey] switch_to_tasks_tab emit failed: {}", emitted.error());
      }
    }
    return;
  }
  auto command = core::trigger_manager::normalize_trigger_event(source, kind);
  if (!command) {
    return;
  }
  if (auto sent = sender.try_send(core::RuntimeCommand(std::move(*command))); !sent) {
    common::log::write("[hotkey] command send failed: {}", common::to_text(sent.error()));
  }
}

WindowsHotkeyManager::WindowsHotkeyManager(framework::AppHandle app, framework::GlobalShortcutPlugin& plugin,
                                           core::RuntimeCommandSender sender, boost::asio::any_io_executor executor,
                                           common::Timers& timers)
    : plugin_(plugin), shared_(std::make_shared<Shared>(std::move(app), std::move(sender), std::move(executor), &timers)) {}

// Resets the gesture together with the action: a press still Pending at the reset gives no long
// press, and its release finds Idle and sends nothing.
std::expected<void, std::string> WindowsHotkeyManager::set_send_long_press_action(core::SendLongPressAction action) {
  {
    std::unique_lock lock(shared_->action_mutex);
    shared_->action = action;
  }
  shared_->generation.fetch_add(1);  // a waiting long-press timer does nothing
  {
    std::lock_guard lock(shared_->gesture_mutex);
    shared_->gesture.phase = SendGesturePhase::Idle;
  }
  common::log::write("[hotkey] send_long_press_action = {}", common::variant_name(action));
  return {};
}

// Takes no lock itself, since register_initial, apply_new_binding and resume_all call it with the
// non-recursive registration_mutex_ held. Updating bindings_ and suspended_ is left to them.
std::expected<void, std::string> WindowsHotkeyManager::register_all_with_handler(const HotkeyBindings& bindings) {
  // Validation comes before unregister_all, so a bad text or a clash leaves the present shortcuts
  // registered. Once unregister_all has succeeded, a later failure leaves the old ones gone.
  auto parsed = validate_hotkey_bindings(bindings);
  if (!parsed) {
    return std::unexpected(parsed.error());
  }
  if (auto unregistered = plugin_.unregister_all(); !unregistered) {
    return std::unexpected(fmt::format("[hotkey] 注销失败: {}", unregistered.error()));
  }
  const framework::Shortcut send = parsed->send;
  const framework::Shortcut undo = parsed->undo;
  // A weak pointer keeps a handler stored in the plugin from prolonging the life of the shared
  // state; once that is gone, the handler does nothing.
  std::weak_ptr<Shared> weak = shared_;
  framework::ShortcutHandler handler = [weak, send, undo](const framework::Shortcut& pressed, ShortcutState state) {
    if (auto shared = weak.lock()) {
      on_shortcut(shared, send, undo, pressed, state);
    }
  };
  if (auto registered = plugin_.register_shortcuts({send, undo}, std::move(handler)); !registered) {
    return std::unexpected(fmt::format("[hotkey] 注册快捷键失败: {}", registered.error()));
  }
  common::log::write("[hotkey] 已注册: {} (发送), {} (撤销)；主键已退役（改走键盘钩子 / 鼠标）", bindings.send,
                     bindings.undo);
  return {};
}

void WindowsHotkeyManager::on_shortcut(const std::shared_ptr<Shared>& shared, const framework::Shortcut& send,
                                       const framework::Shortcut& undo, const framework::Shortcut& pressed,
                                       ShortcutState state) {
  if (pressed == send) {
    on_send(shared, state);
  } else if (pressed == undo) {
    post_command(shared->sender,
                 state == ShortcutState::Pressed ? TriggerEventKind::ThirdKeyDown : TriggerEventKind::ThirdKeyUp);
  }
}

// With the long press disabled, the short press goes out at key down. Otherwise key down only
// starts the timer and the short press waits for the release, because until then the gesture could
// still become a long press.
void WindowsHotkeyManager::on_send(const std::shared_ptr<Shared>& shared, ShortcutState state) {
  core::SendLongPressAction action = core::SendLongPressAction::Disabled;
  {
    std::shared_lock lock(shared->action_mutex);
    action = shared->action;
  }
  if (action == core::SendLongPressAction::Disabled) {
    if (state == ShortcutState::Pressed) {
      post_command(shared->sender, TriggerEventKind::SendShortPress);
    }
    return;
  }
  if (state == ShortcutState::Pressed) {
    std::lock_guard lock(shared->gesture_mutex);
    // Only the first Pressed of a hold starts a timer; repeats find Pending or LongFired and
    // cannot restart the wait.
    if (shared->gesture.phase == SendGesturePhase::Idle) {
      shared->gesture.phase = SendGesturePhase::Pending;
      // fetch_add returns the value before the addition, so the timer gets the new count: from 4,
      // the counter and the timer both hold 5. A release moves the counter to 6, and the timer
      // then sees a mismatch.
      start_send_gesture_timer(shared, shared->generation.fetch_add(1) + 1);
    }
    return;
  }
  shared->generation.fetch_add(1);  // cancels a waiting timer
  std::lock_guard lock(shared->gesture_mutex);
  if (shared->gesture.phase == SendGesturePhase::Pending) {
    shared->gesture.phase = SendGesturePhase::Idle;
    try_send_trigger_event(shared->sender, TriggerSourceKind::Keyboard, TriggerEventKind::SendShortPress, true,
                           shared->app);
  } else if (shared->gesture.phase == SendGesturePhase::LongFired) {
    // The long press has already acted, so the release only readies the gesture for the next
    // press.
    shared->gesture.phase = SendGesturePhase::Idle;
  }
}

void WindowsHotkeyManager::start_send_gesture_timer(const std::shared_ptr<Shared>& shared, std::uint64_t generation) {
  std::function<void()> fire = [shared, generation] {
    if (shared->generation.load() != generation) {
      return;
    }
    // A release may slip in between the generation check and this lock. The phase test under the
    // lock decides, so one hold yields a short press or a long press, not both.
    std::lock_guard lock(shared->gesture_mutex);
    if (shared->gesture.phase == SendGesturePhase::Pending) {
      shared->gesture.phase = SendGesturePhase::LongFired;
      try_send_trigger_event(shared->sender, TriggerSourceKind::Keyboard, TriggerEventKind::SendLongPress, true,
                             shared->app);
    }
  };
  boost::asio::co_spawn(shared->executor, wait_then(shared, *shared->timers, kSendLongPress, std::move(fire)),
                        boost::asio::detached);
}

std::expected<HotkeyBindings, std::string> WindowsHotkeyManager::register_initial(const HotkeyBindings& persisted) {
  std::lock_guard registration(registration_mutex_);
  auto first = register_all_with_handler(persisted);
  if (first) {
    {
      std::unique_lock lock(bindings_mutex_);
      bindings_ = persisted;
    }
    common::log::write("[hotkey] 初始注册成功: {}", debug_text(persisted));
    return persisted;
  }
  common::log::write("[hotkey] ⚠ 持久化热键注册失败 ({}): {}", debug_text(persisted), first.error());
  // The fallback replaces all three bindings, even if just one persisted text was at fault. If it
  // fails too, bindings_ is not written and only the second error is returned.
  const HotkeyBindings defaults{};
  auto second = register_all_with_handler(defaults);
  if (second) {
    {
      std::unique_lock lock(bindings_mutex_);
      bindings_ = defaults;
    }
    common::log::write("[hotkey] 已回退到默认热键: {}", debug_text(defaults));
    return defaults;
  }
  common::log::write("[hotkey] ⚠ 默认热键也注册失败: {}", second.error());
  return std::unexpected(fmt::format("热键注册全部失败: {}", second.error()));
}

std::expected<std::string, std::string> WindowsHotkeyManager::apply_new_binding(HotkeySlot slot, std::string_view text) {
  std::lock_guard registration(registration_mutex_);
  auto parsed = framework::parse_shortcut(text);
  if (!parsed) {
    return std::unexpected(fmt::format("{}快捷键解析失败: {}", slot_label(slot), parsed.error()));
  }
  std::string canonical = framework::to_string(*parsed);
  const HotkeyBindings old = bindings();
  HotkeyBindings next = old;
  std::string& slot_text = slot == HotkeySlot::Main ? next.main : slot == HotkeySlot::Send ? next.send : next.undo;
  const std::string old_text = slot_text;
  slot_text = canonical;
  // Checks the new text against the other two slots before anything is unregistered, so moving
  // undo onto the send shortcut fails with the old registration intact.
  if (auto valid = validate_hotkey_bindings(next); !valid) {
    return std::unexpected(valid.error());
  }
  // An unchanged binding is registered again rather than skipped, because suspend_all may have
  // removed the shortcuts while bindings_ kept their texts.
  if (next == old) {
    auto again = register_all_with_handler(old);
    if (!again) {
      return std::unexpected(again.error());
    }
    suspended_.store(false);
    return canonical;
  }
  auto registered = register_all_with_handler(next);
  if (registered) {
    {
      std::unique_lock lock(bindings_mutex_);
      bindings_ = next;
    }
    suspended_.store(false);
    common::log::write("[hotkey] {}已更新: {} → {}", slot_label(slot), old_text, canonical);
    return canonical;
  }
  common::log::write("[hotkey] 新热键注册失败: {}, 尝试恢复旧热键", registered.error());
  // The failed attempt may already have unregistered the old shortcuts. bindings_ was not touched,
  // so a successful restore needs no write to it.
  auto restored = register_all_with_handler(old);
  suspended_.store(false);
  if (restored) {
    return std::unexpected(fmt::format("热键注册失败: {}（{}已恢复为 {}）", registered.error(), slot_label(slot), old_text));
  }
  common::log::write("[hotkey] ⚠ 严重：旧热键恢复也失败: {}", restored.error());
  return std::unexpected(fmt::format("严重错误：热键注册失败({}) 且恢复旧热键也失败({})，请重启应用", registered.error(),
                                     restored.error()));
}

std::string WindowsHotkeyManager::current_binding(HotkeySlot slot) const {
  std::shared_lock lock(bindings_mutex_);
  switch (slot) {
    case HotkeySlot::Main:
      return bindings_.main;
    case HotkeySlot::Send:
      return bindings_.send;
    case HotkeySlot::Undo:
      break;
  }
  return bindings_.undo;
}

HotkeyBindings WindowsHotkeyManager::bindings() const {
  std::shared_lock lock(bindings_mutex_);
  return bindings_;
}

SendGesturePhase WindowsHotkeyManager::gesture_phase() const {
  std::lock_guard lock(shared_->gesture_mutex);
  return shared_->gesture.phase;
}

std::expected<void, std::string> WindowsHotkeyManager::suspend_all() {
  std::lock_guard registration(registration_mutex_);
  if (suspended_.load()) {
    return {};
  }
  if (auto unregistered = plugin_.unregister_all(); !unregistered) {
    return std::unexpected(fmt::format("[hotkey] unregister_all 失败: {}", unregistered.error()));
  }
  // Set only after the plugin call has succeeded, so a failed suspension can be repeated;
  // bindings_ keeps the texts that resume_all registers again.
  suspended_.store(true);
  common::log::line("[hotkey] 所有热键已挂起");
  return {};
}

std::expected<void, std::string> WindowsHotkeyManager::resume_all() {
  std::lock_guard registration(registration_mutex_);
  if (!suspended_.load()) {
    return {};
  }
  const HotkeyBindings current = bindings();
  // On failure suspended_ stays true, so a later resume_all tries again instead of returning
  // early.
  if (auto registered = register_all_with_handler(current); !registered) {
    return std::unexpected(registered.error());
  }
  suspended_.store(false);
  common::log::write("[hotkey] 热键已恢复: {}", debug_text(current));
  return {};
}

}  // namespace talvoro::platform
