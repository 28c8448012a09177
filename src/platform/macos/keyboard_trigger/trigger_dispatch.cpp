/*
 * Decides what the runtime queue gets for a key event. A role edge goes through `dispatch_effect`,
 * which checks the recording state against `capture` before the toggle or hold rule picks a start
 * or a stop. For other keys `classify_edit_key` finds the editing meaning, and
 * `send_auto_dict_signal` posts it with the current focus unless the throttle or the
 * sensitive-window test drops it. `capture` changes whether or not a post succeeds, so it holds
 * what was asked for, not what the runtime did.
 */
#include "platform/macos/keyboard_trigger/trigger_dispatch.hpp"

#include "common/enum_words.hpp"
#include "common/log.hpp"
#include "common/unicode_case.hpp"
#include "common/utf8.hpp"
#include "core/inject_context_cache/sensitive_window.hpp"

namespace talvoro::platform {

using core::LogicalRole;
using core::RecordingStateFlag;
using core::TriggerEdge;

namespace {

constexpr std::uint64_t kCommandBit = 0x100000;
constexpr std::uint64_t kControlBit = 0x40000;

core::CaptureIntent intent_of(LogicalRole role) {
  switch (role) {
    case LogicalRole::Ask:
      return core::CaptureIntent::Ask;
    case LogicalRole::Translate:
      return core::CaptureIntent::Translate;
    default:
      break;
  }
  return core::CaptureIntent::Speak;
}

void post(const core::RuntimeCommandSender& sender, core::RuntimeCommand command) {
  (void)sender.try_send(std::move(command));  // a full or closed queue loses it
}

void post_stop(TapCaptureState& capture, const core::RuntimeCommandSender& sender) {
  capture.clear();
  post(sender, core::user::RoleCaptureStop{});
  common::log::line("[macos_kbd_tap] → RoleCaptureStop");
}

void post_start(LogicalRole role, TapCaptureState& capture, const core::RuntimeCommandSender& sender) {
  capture.capture_active = true;
  capture.capture_role = role;
  const core::CaptureIntent intent = intent_of(role);
  post(sender, core::user::RoleCaptureStart{intent});
  common::log::write("[macos_kbd_tap] → RoleCaptureStart {}", common::variant_name(intent));
}

bool is_quiet_key(std::uint16_t keycode) {
  return (keycode >= 53 && keycode <= 64) || (keycode >= 71 && keycode <= 74) || keycode == 79 || keycode == 80 ||
         keycode == 90 || (keycode >= 96 && keycode <= 126);
}

}  // namespace

void dispatch_effect(TriggerEdge edge, LogicalRole role, bool toggle_mode, const RecordingStateFlag& recording,
                     TapCaptureState& capture, const core::RuntimeCommandSender& sender) {
  common::log::write("[macos_kbd_tap] role={} edge={}", common::variant_name(role), common::variant_name(edge));
  // These two roles are only logged; they touch neither the capture state nor the queue.
  if (role == LogicalRole::Undo || role == LogicalRole::Send) {
    return;
  }
  const bool down = edge == TriggerEdge::Down;
  switch (recording.load()) {
    case RecordingStateFlag::kNoTask:
      // Left over from a capture the runtime has already ended (or whose start was lost).
      if (down) {
        // Only a Down clears: in hold mode a quick release can arrive while the state still reads
        // `kNoTask`, and its Up needs `capture_active` to post the stop.
        capture.clear();
      }
      break;
    case RecordingStateFlag::kRecording:
      if (!capture.capture_role) {
        // A recording this tap did not start (or whose stop was lost): any press stops it.
        if (down) {
          post_stop(capture, sender);
        }
        // Without this return, the press that just posted the stop would find `capture` cleared
        // and go on to post a start.
        return;
      }
      break;
    case RecordingStateFlag::kBusy:
      // With the capture dropped here, an Up that arrives during or after the busy state posts no
      // stop.
      capture.clear();
      if (down) {
        post(sender, core::user::RoleCaptureBusyHint{});
        common::log::line("[macos_kbd_tap] → RoleCaptureBusyHint（忙窗按键）");
      }
      return;
    default:
      break;
  }
  // While Translate is capturing, for example, both edges of Ask are ignored, so releasing Ask
  // cannot stop it.
  if (capture.capture_role && *capture.capture_role != role) {
    return;  // one role at a time
  }
  if (toggle_mode) {
    if (!down) {
      return;
    }
    if (capture.capture_active) {
      post_stop(capture, sender);
    } else {
      post_start(role, capture, sender);
    }
    return;
  }
  // Hold mode: a Down with the capture still active posts no second start, and an Up without one
  // posts no stop.
  if (down && !capture.capture_active) {
    post_start(role, capture, sender);
  } else if (!down && capture.capture_active) {
    post_stop(capture, sender);
  }
}

std::optional<core::AutoDictSignalKind> classify_edit_key(std::uint16_t keycode, std::uint64_t flags) {
  using core::AutoDictSignalKind;
  const bool command = (flags & kCommandBit) != 0;
  const bool command_or_control = command || (flags & kControlBit) != 0;
  // Has to come before the quiet-key test: 117 lies inside its 96 to 126 range and would otherwise
  // give no signal.
  if (keycode == 51 || keycode == 117) {
    return AutoDictSignalKind::Delete;
  }
  if (keycode == 36 || keycode == 76) {
    return command_or_control ? AutoDictSignalKind::ModifiedEnter : AutoDictSignalKind::Enter;
  }
  if (command_or_control) {
    if (keycode == 9 && command) {
      return AutoDictSignalKind::Paste;
    }
    return std::nullopt;
  }
  if (is_quiet_key(keycode)) {
    return std::nullopt;
  }
  return AutoDictSignalKind::Typing;
}

void EditSignalSender::send_auto_dict_signal(core::AutoDictSignalKind kind, const core::RuntimeCommandSender& sender) {
  using core::AutoDictSignalKind;
  if (kind == AutoDictSignalKind::Typing) {
    const auto now = clock_.steady_now();
    if (last_typing_signal_) {
      // A clock reading earlier than the last signal counts as zero elapsed time. With the last
      // signal at 1000 ms, a key at 1499 ms is dropped and one at 1500 ms goes on; dropped keys do
      // not move the mark, so steady typing still gets through.
      const auto since = now > *last_typing_signal_ ? now - *last_typing_signal_ : std::chrono::steady_clock::duration{};
      if (since < kTypingInterval) {
        return;
      }
    }
    last_typing_signal_ = now;
  }
  core::FocusSnapshot focus = focus_.capture_frontmost();
  if (core::is_sensitive_window(common::unicode::to_lower(common::utf8::trim(focus.app_executable)),
                                common::utf8::trim(focus.window_title))) {
    return;
  }
  if (kind == AutoDictSignalKind::Enter || kind == AutoDictSignalKind::ModifiedEnter) {
    post(sender, core::user::AutoDictSendIntent{kind == AutoDictSignalKind::ModifiedEnter, std::move(focus)});
  } else {
    post(sender, core::user::AutoDictEditMutation{kind, std::move(focus)});
  }
}

}  // namespace talvoro::platform
