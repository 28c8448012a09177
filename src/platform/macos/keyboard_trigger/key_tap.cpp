/*
 * Turns events from a system event tap and the HID listener into key edges for an anchor state
 * machine, then carries out the effects and timer commands it returns. run_tap installs the tap
 * and blocks in the run loop on which the tap, HID and timer callbacks are scheduled. Handlers
 * call sync_state before they look up a key, because a settings change can replace the key table.
 * Both input paths share the pressed marks in observed_, so an edge that arrives twice is fed
 * once. For tap events, true lets the event through and false swallows it.
 */
#include "platform/macos/keyboard_trigger/key_tap.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "common/enum_words.hpp"
#include "common/log.hpp"
#include "common/thread_name.hpp"
#include "platform/macos/fn_hid/fn_hid.hpp"
#include "platform/macos/keyboard_trigger/keyboard_trigger_status.hpp"
#include "platform/macos/text_input/mac_text_input.hpp"
#include "platform/windows/audio/ptt_cells.hpp"

namespace talvoro::platform {

using core::AnchorEvent;
using core::AnchorPhase;
using core::KeyboardKey;
using core::LogicalRole;

namespace {

// The same bit that mac_key_code gives as the mask of the Fn key.
constexpr std::uint64_t kSecondaryFnFlag = 0x800000;
constexpr std::uint16_t kNoKeyCode = 255;  // modifier changes that name no key (the Fn key on some keyboards)

// The two tap-disabled notices are not part of this mask, although on_tap_event handles them.
constexpr std::uint64_t kTapEventMask = host_event_mask_bit(HostEventType::FlagsChanged) |
                                        host_event_mask_bit(HostEventType::KeyDown) |
                                        host_event_mask_bit(HostEventType::KeyUp);

}  // namespace

// Accepts a positive whole number of milliseconds and falls back to the default for everything
// else. "250" and "+250" give 250 ms, while "", "0", "-5" and "250ms" give the default.
std::chrono::milliseconds leader_window_from(const std::optional<std::string>& value) {
  if (!value) {
    return kDefaultLeaderWindow;
  }
  std::string_view digits = *value;
  // from_chars does not accept a plus sign, so one is removed first.
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
  }
  std::uint64_t ms = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
  // The end check rejects trailing text, and the upper bound keeps the cast to a signed count
  // below from turning negative.
  if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() || ms == 0 ||
      ms > static_cast<std::uint64_t>(std::chrono::milliseconds::max().count())) {
    return kDefaultLeaderWindow;
  }
  return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

// The two switches are on only for the exact value "1"; "true" or "yes" leaves them off.
KeyTapSettings KeyTapSettings::from_env(const common::EnvLookup& env) {
  return KeyTapSettings{.leader_window = leader_window_from(env("KB_LEADER_MS")),
                        .listen_only_requested = env("VEKO_TAP_LISTEN_ONLY") == "1",
                        .diagnostics = env("TALVORO_KBD_SPIKE") == "1"};
}

KeyTap::KeyTap(KeyTapHost host, KeyTapCells cells, KeyTapSettings settings)
    : host_(host),
      cells_(std::move(cells)),
      settings_(settings),
      focus_(*host.desktop),
      signals_(focus_, *host.clock) {}

// The timer and the tap both call back into this object, so they are taken down before its members
// go.
KeyTap::~KeyTap() {
  cancel_window();
  if (tap_port_) {
    host_.desktop->tap_remove(*tap_port_);
  }
}

// --- installation ---

void KeyTap::log_cluster() const {
  common::log::write("[macos_kbd_tap] 锚簇配置：anchor={} solo={} seconds={} independents={}（观测 {} 键）",
                     debug_anchor(config_), debug_solo(config_), debug_keys(config_.seconds),
                     debug_keys(config_.independents), observed_.size());
}

// Keeps the pointer it was given because sync_state compares it with the current one to notice a
// change. The new table has no pressed keys, and the machine restarts with the new solo role.
// Capture state and a running window are left to the caller.
void KeyTap::rebuild_cluster(std::shared_ptr<const core::InputBindings> bindings) {
  bindings_seen_ = std::move(bindings);
  config_ = cluster_config_from_bindings(*bindings_seen_);
  observed_ = build_observed(config_);
  machine_.reset(config_.solo);
}

// Keeps a pointer to run_loop for the window timer, so the loop must outlive this object. False
// means no tap is left in place.
bool KeyTap::install(HostRunLoop& run_loop) {
  run_loop_ = &run_loop;
  // The key table and mode are loaded before any callback is registered, so the first event
  // already finds them.
  rebuild_cluster(cells_.bindings->load());
  log_cluster();
  // Only the value 1 means toggle; any other value is treated as hold.
  toggle_mode_ = cells_.trigger_mode->load() == 1;
  capture_.clear();

  HostDesktop& desktop = *host_.desktop;
  if (settings_.diagnostics) {
    common::log::line("[kbd_spike] 观测模式开启（flagsChanged 全量 + keyDown 仅 fn 位组合 + HID 诊断）");
    fn_hid::install_spike_diagnostics(desktop.hid(), run_loop, *host_.clock);
  }

  // The form is decided once: accessibility granted later takes effect only after a restart.
  if (settings_.listen_only_requested) {
    tap_active_ = false;
    common::log::line("[macos_kbd_tap] tap 回退 listen-only（灰度 VEKO_TAP_LISTEN_ONLY=1）：触发链全功能、无吞键能力");
  } else if (desktop.ax_is_trusted()) {
    tap_active_ = true;
  } else {
    tap_active_ = false;
    common::log::line(
        "[macos_kbd_tap] tap 回退 listen-only（辅助功能未授权）：触发链全功能、无吞键能力；授予辅助功能后需重启才升级 "
        "active（tap 形态启动期一次性决策）");
  }

  // The callback captures this object, which must therefore stay at its address while the tap
  // exists.
  const auto callback = [this](const HostTapEvent& event) { return on_tap_event(event); };
  std::optional<HostTapPort> port;
  if (tap_active_) {
    port = desktop.tap_create(HostTapLocation::Hid, HostTapForm::Active, kTapEventMask, callback);
    if (!port) {
      common::log::line("[macos_kbd_tap] ⚠ HID active tap 创建失败 → 降级 Session listen-only 重试");
      // Cleared so that the key handlers do not report keys as swallowed in a tap that can only
      // listen.
      tap_active_ = false;
    }
  }
  // Reached both when listen-only was chosen above and when the active tap could not be created.
  if (!port) {
    port = desktop.tap_create(HostTapLocation::Session, HostTapForm::ListenOnly, kTapEventMask, callback);
  }
  if (!port) {
    common::log::line("[macos_kbd_tap] ⚠ CGEventTap 创建失败（多半未授予 辅助功能/输入监控）→ 键盘触发禁用（不崩）");
    return false;
  }
  const auto source = desktop.tap_create_source(*port);
  if (!source) {
    // tap_port_ is not set yet, so the destructor would not remove this port.
    desktop.tap_remove(*port);
    common::log::line("[macos_kbd_tap] ⚠ tap runloop source 创建失败 → 键盘触发禁用（不崩）");
    return false;
  }
  desktop.run_loop_add_source(run_loop, *source);
  desktop.tap_enable(*port, true);
  // From here on the destructor removes the tap, and on_tap_disabled has a port to enable again.
  tap_port_ = port;

  // The listener is an addition: its result is ignored because Fn also arrives as a modifier
  // change.
  auto listener = std::make_shared<fn_hid::FnListenerContext>();
  listener->fn_edge = [this](bool pressed) { hid_fn_edge_callback(pressed); };
  listener->system_key = [this] { hid_system_key_activity_callback(); };
  (void)fn_hid::install_fn_listener(desktop.hid(), run_loop, std::move(listener));

  // Publishes what the system reports, since a created tap is not necessarily an enabled one.
  set_keyboard_trigger_running(desktop.tap_is_enabled(*tap_port_));
  common::log::write("[macos_kbd_tap] CGEventTap 已安装（锚点簇消歧 + 自动词典 KeyDown 观察，形态={}）→ 进入 CFRunLoop",
                     tap_active_ ? "HID active（可吞键/可阻止 Fn 系统动作）" : "Session listen-only");
  return true;
}

// The KeyTap lives on this stack frame, so it exists exactly as long as the loop its callbacks
// need. A failed install ends the function without running the loop.
void run_tap(KeyTapHost host, KeyTapCells cells, KeyTapSettings settings, HostRunLoop& run_loop) {
  KeyTap tap(host, std::move(cells), settings);
  if (!tap.install(run_loop)) {
    return;
  }
  run_loop.run();
  set_keyboard_trigger_running(false);
}

// The thread holds its own share of the run loop, so the caller may drop its pointer. host is
// copied, but the desktop and clock it points to must outlive the thread. None is returned when
// the thread cannot be started.
std::optional<std::thread> spawn_speak_tap(KeyTapHost host, KeyTapCells cells, KeyTapSettings settings,
                                           std::shared_ptr<HostRunLoop> run_loop) {
  try {
    return std::thread([host, cells = std::move(cells), settings, run_loop = std::move(run_loop)] {
      common::set_current_thread_name(kKeyTapThreadName);
      run_tap(host, cells, settings, *run_loop);
    });
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

// --- shared cells and state ---

void KeyTap::sync_state() {
  // Settings are pulled in by the handlers, so a change takes effect with the next event or timer.
  // A mode change clears the capture state so that a press begun in one mode is not finished under
  // the rules of the other.
  const bool toggle = cells_.trigger_mode->load() == 1;
  if (toggle != toggle_mode_) {
    toggle_mode_ = toggle;
    capture_.clear();
    common::log::write("[macos_kbd_tap] mode 热更 → {}", toggle ? "Toggle" : "Hold");
  }
  auto bindings = cells_.bindings->load();
  // Compares pointers, not contents, so publishing an equal set of bindings also rebuilds the
  // cluster.
  if (bindings != bindings_seen_) {
    rebuild_cluster(std::move(bindings));
    capture_.clear();
    // The window belonged to the machine state that was just reset, and its timer would otherwise
    // fire into the new one.
    cancel_window();
    common::log::line("[macos_kbd_tap] 键位热更 → 锚簇配置重建");
    log_cluster();
  }
}

// Forgets held keys without feeding releases to the machine, so no effects are sent. The swallowed
// marks may stay, because the next press fed to the machine overwrites them.
void KeyTap::reset_state() {
  for (ObservedKey& key : observed_) {
    key.pressed = false;
  }
  machine_.reset(config_.solo);
  capture_.clear();
  cancel_window();
}

bool KeyTap::any_pressed() const {
  return std::ranges::any_of(observed_, [](const ObservedKey& key) { return key.pressed; });
}

bool KeyTap::suspended() const { return cells_.suspended->load(); }

// The channel must match too, so a key-down event cannot hit the entry of a modifier key.
std::optional<std::size_t> KeyTap::find_observed(KeyChannel channel, std::uint16_t keycode) const {
  for (std::size_t i = 0; i < observed_.size(); ++i) {
    if (observed_[i].channel == channel && observed_[i].keycode == keycode) {
      return i;
    }
  }
  return std::nullopt;
}

// Ignores the channel. build_observed keeps key codes unique, so there is at most one hit.
std::optional<std::size_t> KeyTap::find_keycode(std::uint16_t keycode) const {
  for (std::size_t i = 0; i < observed_.size(); ++i) {
    if (observed_[i].keycode == keycode) {
      return i;
    }
  }
  return std::nullopt;
}

bool KeyTap::fn_is_anchor() const { return config_.anchor == KeyboardKey::Fn; }

// Space gets its own rules in the Fn cluster because it also types a character.
bool KeyTap::is_space_ask_second(const ObservedKey& key) const {
  return key.keycode == kSpaceKeyCode && key.slot == MacSlot{MacSlot::Kind::Second, LogicalRole::Ask};
}

// None unless a recording is running and its role belongs to the anchor's cluster. With solo Speak
// and the second (RightCmd, Ask), a recording for Ask gives Ask, while one for Translate started
// by an independent key gives none.
std::optional<LogicalRole> KeyTap::active_role() const {
  if (cells_.recording->load() != core::RecordingStateFlag::kRecording || !capture_.capture_role) {
    return std::nullopt;
  }
  const LogicalRole role = *capture_.capture_role;
  const bool in_cluster = config_.solo == role || std::ranges::any_of(config_.seconds, [role](const auto& second) {
                            return second.second == role;
                          });
  return in_cluster ? std::optional<LogicalRole>(role) : std::nullopt;
}

// --- machine steps ---

bool KeyTap::feed_observed_edge(std::size_t index, bool down) {
  // Only presses are recorded, not releases.
  if (down) {
    record_trigger_key_down();
  }
  const ObservedKey key = observed_[index];
  AnchorEvent event;
  switch (key.slot.kind) {
    case MacSlot::Kind::Anchor:
      // A press of the anchor tells the machine which cluster role is already recording, if there
      // is one.
      event = down ? AnchorEvent::anchor_down(active_role()) : AnchorEvent::anchor_up();
      break;
    case MacSlot::Kind::Second:
      event = down ? AnchorEvent::second_down(key.slot.role) : AnchorEvent::second_up(key.slot.role);
      break;
    case MacSlot::Kind::Independent:
      event = down ? AnchorEvent::independent_down(key.slot.role) : AnchorEvent::independent_up(key.slot.role);
      break;
  }
  const core::TapDecision decision = machine_.handle(event);
  process_decision(decision);
  // Space pressed before Fn was kept from the machine, so the machine cannot know it is held. The
  // pending solo is cancelled here, after the press has been handled, so that it acts on the phase
  // this press leaves behind.
  if (down && key.slot.kind == MacSlot::Kind::Anchor && fn_is_anchor() &&
      std::ranges::any_of(observed_, [this](const ObservedKey& other) {
        return other.pressed && is_space_ask_second(other);
      })) {
    cancel_pending_solo();
  }
  return decision.swallow;
}

void KeyTap::process_decision(const core::TapDecision& decision) {
  // The timer command is carried out before the effects, and the effects go out in order, first
  // then second. Either may be empty.
  if (decision.timer == core::TimerCommand::Arm) {
    arm_window();
  } else if (decision.timer == core::TimerCommand::Cancel) {
    cancel_window();
  }
  for (const auto& effect : {decision.first, decision.second}) {
    if (effect) {
      dispatch_effect(effect->first, effect->second, toggle_mode_, *cells_.recording, capture_, cells_.sender);
    }
  }
}

void KeyTap::interrupt() { process_decision(machine_.handle(AnchorEvent::interrupt())); }

// Ends the chance of a solo while the anchor stays held. Only the open window still has a timer to
// cancel; in the elapsed phase it has already fired. Other phases are left alone.
void KeyTap::cancel_pending_solo() {
  if (machine_.phase() == AnchorPhase::WindowOpen) {
    machine_.set_phase(AnchorPhase::Released);
    cancel_window();
  } else if (machine_.phase() == AnchorPhase::WindowElapsedNoSolo) {
    machine_.set_phase(AnchorPhase::Released);
  }
}

void KeyTap::arm_window() {
  // Removes an earlier timer first, so at most one window is pending.
  cancel_window();
  window_timer_ = run_loop_->add_timer(host_.clock->steady_now() + settings_.leader_window,
                                       [this] { window_timer_callback(); });
}

void KeyTap::cancel_window() {
  // Does nothing without a timer, so callers need not check.
  if (window_timer_) {
    run_loop_->remove_timer(*window_timer_);
    window_timer_.reset();
  }
}

void KeyTap::window_timer_callback() {
  // The timer has fired, so its handle is dropped first. Otherwise a rebuild in sync_state would
  // ask the run loop to remove a timer that is already spent.
  window_timer_.reset();
  sync_state();
  process_decision(machine_.handle(AnchorEvent::window_elapsed()));
}

void KeyTap::send_signal(core::AutoDictSignalKind kind) { signals_.send_auto_dict_signal(kind, cells_.sender); }

// --- event-tap callback ---

bool KeyTap::on_tap_event(const HostTapEvent& event) {
  // The disabled notices are handled before the own-event and suspension checks, so the tap is
  // enabled again even while triggers are suspended.
  switch (event.type) {
    case HostEventType::TapDisabledByTimeout:
    case HostEventType::TapDisabledByUserInput:
      return on_tap_disabled(event.type);
    case HostEventType::KeyDown:
    case HostEventType::KeyUp:
    case HostEventType::FlagsChanged:
      break;
  }
  // The paste, undo and send keys this program posts itself are no user input.
  if (event.user_data == kOwnEventUserData) {
    return true;
  }
  // Events pass untouched while suspended. Releases are not tracked in that time, so held keys are
  // forgotten on the first event; otherwise they would still count as pressed afterwards.
  if (suspended()) {
    if (any_pressed()) {
      reset_state();
    }
    return true;
  }
  switch (event.type) {
    case HostEventType::KeyDown:
      return on_key_down(event);
    case HostEventType::KeyUp:
      return on_key_up(event);
    default:
      break;
  }
  return on_flags_changed(event);
}

bool KeyTap::on_tap_disabled(HostEventType reason) {
  if (tap_port_) {
    host_.desktop->tap_enable(*tap_port_, true);
    // Enabling can fail silently, so the state is read back and that answer is what gets
    // published.
    const bool enabled = host_.desktop->tap_is_enabled(*tap_port_);
    set_keyboard_trigger_running(enabled);
    common::log::write("[macos_kbd_tap] ⚠ tap 被系统禁用（{}）→ 自愈重启{}",
                       reason == HostEventType::TapDisabledByTimeout ? "TapDisabledByTimeout" : "TapDisabledByUserInput",
                       enabled ? "成功" : "无效（授权可能已被撤销）");
  } else {
    common::log::line("[macos_kbd_tap] ⚠ tap 被系统禁用但句柄未就绪，无法自愈");
  }
  // Releases may have been missed while the tap was off, so no key may stay marked as pressed.
  reset_state();
  return true;
}

bool KeyTap::on_key_down(const HostTapEvent& event) {
  sync_state();
  const auto index = find_observed(KeyChannel::Key, event.key_code);
  // A key outside the table interrupts the machine and always reaches the application. It may also
  // be an editing key that the automatic dictionary wants to hear about.
  if (!index) {
    interrupt();
    if (settings_.diagnostics && (event.flags & kSecondaryFnFlag) != 0) {
      common::log::write("[kbd_spike] keyDown fn位=按下 keycode={} flags={:#010x}", event.key_code, event.flags);
    }
    if (const auto kind = classify_edit_key(event.key_code, event.flags)) {
      send_signal(*kind);
    }
    return true;
  }
  ObservedKey& key = observed_[*index];
  if (fn_is_anchor()) {
    // Looked up by code alone, because Fn sits on the Flags channel while this event belongs to
    // the Key channel.
    const auto fn = find_keycode(kFnKeyCode);
    const bool fn_held = fn && observed_[*fn].pressed;
    const bool space_ask = is_space_ask_second(key);
    // Space without Fn types a space: the machine does not see it.
    if (!fn_held && space_ask) {
      // Marked as held although the machine is not told, so that feed_observed_edge can see it if
      // Fn goes down next. Repeats take this branch too and each sends a typing signal.
      key.pressed = true;
      key.swallowed = false;
      send_signal(core::AutoDictSignalKind::Typing);
      return true;
    }
    // With Fn held an independent does not start its role, and in a listen-only tap the space reaches
    // the application, so ask does not start either.
    if (fn_held && (key.slot.kind == MacSlot::Kind::Independent || (space_ask && !tap_active_))) {
      // An independent is not marked as pressed here, so on_key_up passes its release without
      // feeding it to the machine.
      interrupt();
      if (space_ask) {
        ObservedKey& space = observed_[*index];
        space.pressed = true;
        space.swallowed = false;
        send_signal(core::AutoDictSignalKind::Typing);
      }
      return true;
    }
  }
  // A repeat is not fed to the machine again. If the first press was swallowed by an active tap,
  // its repeats are swallowed as well, so the application does not receive half of a key press.
  if (key.pressed) {
    return !(key.swallowed && tap_active_);  // key repeat
  }
  key.pressed = true;
  const bool swallow = feed_observed_edge(*index, true);
  // Kept for the repeats that follow. The machine may ask for a swallow in a listen-only tap too,
  // which is why tap_active_ is tested separately.
  observed_[*index].swallowed = swallow;
  return !(swallow && tap_active_);
}

bool KeyTap::on_key_up(const HostTapEvent& event) {
  sync_state();
  const auto index = find_observed(KeyChannel::Key, event.key_code);
  // A release without a recorded press passes through, for example when reset_state ran while the
  // key was down.
  if (!index || !observed_[*index].pressed) {
    return true;
  }
  observed_[*index].pressed = false;
  const bool swallow = feed_observed_edge(*index, false);
  return !(swallow && tap_active_);
}

bool KeyTap::on_flags_changed(const HostTapEvent& event) {
  sync_state();
  const std::uint16_t code = event.key_code;
  // Only the Fn key's system action is blocked; other modifiers always reach the applications.
  const bool swallow = tap_active_ && fn_is_anchor() && (code == kFnKeyCode || code == kNoKeyCode);
  // Counted for press and release alike, and also when Fn is not bound to anything.
  if (code == kFnKeyCode) {
    count_fn_observation();
  }
  if (settings_.diagnostics) {
    common::log::write("[kbd_spike] flagsChanged keycode={} flags={:#010x}", code, event.flags);
  }
  if (const auto index = find_observed(KeyChannel::Flags, code)) {
    // A modifier change does not say whether the key went down or up, so its own bit decides. For
    // RightAlt, code 61, the key is down when flags contain 0x40.
    const bool down = (event.flags & observed_[*index].mask) != 0;
    // Compared with the pressed mark because the HID listener may have delivered the same Fn edge
    // already.
    if (down && !observed_[*index].pressed) {
      observed_[*index].pressed = true;
      (void)feed_observed_edge(*index, true);
    } else if (!down && observed_[*index].pressed) {
      observed_[*index].pressed = false;
      (void)feed_observed_edge(*index, false);
    }
  } else if (!(code == kNoKeyCode && find_keycode(kFnKeyCode))) {
    // Other modifiers, such as the left Command key, interrupt like ordinary keys. Code 255 is
    // excepted while Fn is in the table, because it may be the Fn key itself.
    interrupt();
  }
  return !swallow;
}

// --- HID listener ---

void KeyTap::hid_fn_edge_callback(bool pressed) {
  // Counted before the suspension check, so Fn activity seen by the listener registers even while
  // triggers are suspended.
  count_fn_observation();
  if (suspended()) {
    if (any_pressed()) {
      reset_state();
    }
    return;
  }
  sync_state();
  // Looked up after sync_state, since an index into the old table would be wrong after a rebuild.
  const auto index = find_keycode(kFnKeyCode);
  if (!index) {
    return;
  }
  // An edge already seen through a modifier change is not fed twice.
  if (pressed && !observed_[*index].pressed) {
    observed_[*index].pressed = true;
    (void)feed_observed_edge(*index, true);
  } else if (!pressed && observed_[*index].pressed) {
    observed_[*index].pressed = false;
    (void)feed_observed_edge(*index, false);
  }
}

// A system key pressed while Fn is held means Fn was used as a modifier, so releasing it must not
// start the solo role. Unlike an unobserved key in the tap, it does not send an interrupt to the
// machine.
void KeyTap::hid_system_key_activity_callback() {
  if (suspended()) {
    if (any_pressed()) {
      reset_state();
    }
    return;
  }
  sync_state();
  if (!fn_is_anchor()) {
    return;
  }
  const auto index = find_keycode(kFnKeyCode);
  if (index && observed_[*index].slot.kind == MacSlot::Kind::Anchor && observed_[*index].pressed) {
    cancel_pending_solo();
  }
}

}  // namespace talvoro::platform
