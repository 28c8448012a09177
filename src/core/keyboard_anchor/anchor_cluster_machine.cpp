/*
 * Decides what a key edge means when several capture roles share one anchor key. `handle()` sends
 * each event to one handler, which updates the phase and the held flags and returns whether to
 * swallow the key, up to two role edges and a timer command. A press normally opens the window,
 * then leads to a solo or second-key capture, and the anchor's release returns to Idle.
 * Independent keys have their own flags and leave the phase alone. The caller must carry out the
 * timer commands and report the expiry.
 */
#include "core/keyboard_anchor/anchor_cluster_machine.hpp"

namespace talvoro::core {
namespace {

// Only the capture roles take part in the cluster; undo and send edges pass the key through.
std::optional<std::size_t> capture_index(LogicalRole role) {
  switch (role) {
    case LogicalRole::Speak:
      return 0;
    case LogicalRole::Ask:
      return 1;
    case LogicalRole::Translate:
      return 2;
    case LogicalRole::Undo:
    case LogicalRole::Send:
      break;
  }
  return std::nullopt;
}

TapDecision pass() { return TapDecision{}; }
TapDecision swallow() { return TapDecision{.swallow = true}; }
TapDecision swallow_with(TriggerEdge edge, LogicalRole role) {
  return TapDecision{.swallow = true, .first = RoleEffect{edge, role}};
}

}  // namespace

// Emits no edge, so a capture in progress gets no Up from here.
void AnchorClusterMachine::reset(std::optional<LogicalRole> solo) {
  anchor_down_ = false;
  second_held_ = {};
  independent_held_ = {};
  solo_ = solo;
  phase_ = AnchorPhase::Idle;
  captured_role_ = LogicalRole::Speak;
  capturing_second_.reset();
}

TapDecision AnchorClusterMachine::handle(const AnchorEvent& event) {
  switch (event.kind) {
    case AnchorEventKind::AnchorDown:
      return on_anchor_down(event.role);
    case AnchorEventKind::AnchorUp:
      return on_anchor_up();
    case AnchorEventKind::WindowElapsed:
      return on_window_elapsed();
    case AnchorEventKind::Interrupt:
      return on_interrupt();
    case AnchorEventKind::SecondDown:
    case AnchorEventKind::SecondUp:
    case AnchorEventKind::IndependentDown:
    case AnchorEventKind::IndependentUp:
      break;
  }
  if (!event.role) {
    return pass();
  }
  switch (event.kind) {
    case AnchorEventKind::SecondDown:
      return on_second_down(*event.role);
    case AnchorEventKind::SecondUp:
      return on_second_up(*event.role);
    case AnchorEventKind::IndependentDown:
      return on_independent_down(*event.role);
    default:
      return on_independent_up(*event.role);
  }
}

TapDecision AnchorClusterMachine::on_anchor_down(std::optional<LogicalRole> active_role) {
  if (anchor_down_) {
    return swallow();  // key repeat
  }
  anchor_down_ = true;
  // This press stops a running capture: it sends one Down for that role, and Released makes the
  // anchor's later release send nothing.
  if (active_role) {
    phase_ = AnchorPhase::Released;
    return swallow_with(TriggerEdge::Down, *active_role);
  }
  // A second key already held picks its role at once; ask before translate before speak.
  for (LogicalRole role : {LogicalRole::Ask, LogicalRole::Translate, LogicalRole::Speak}) {
    if (second_held_[*capture_index(role)]) {
      // `capturing_second_` is left alone. If the second key's press was passed through, its
      // release is passed too, and the capture ends with the anchor instead.
      phase_ = AnchorPhase::SecondCapturing;
      captured_role_ = role;
      return swallow_with(TriggerEdge::Down, role);
    }
  }
  phase_ = AnchorPhase::WindowOpen;
  return TapDecision{.swallow = true, .timer = TimerCommand::Arm};
}

TapDecision AnchorClusterMachine::on_anchor_up() {
  if (!anchor_down_) {
    return pass();
  }
  anchor_down_ = false;
  // The old phase is kept because the release is judged by it, while the machine is already back
  // in Idle.
  const AnchorPhase was = phase_;
  phase_ = AnchorPhase::Idle;
  switch (was) {
    case AnchorPhase::Idle:
    case AnchorPhase::WindowElapsedNoSolo:
    case AnchorPhase::Released:
      return swallow();
    case AnchorPhase::WindowOpen:
      // A tap shorter than the window: with speak as solo, one decision carries speak Down and
      // then speak Up. Without a solo role the tap does nothing but cancel the timer.
      if (solo_) {
        return TapDecision{.swallow = true,
                           .first = RoleEffect{TriggerEdge::Down, *solo_},
                           .second = RoleEffect{TriggerEdge::Up, *solo_},
                           .timer = TimerCommand::Cancel};
      }
      return TapDecision{.swallow = true, .timer = TimerCommand::Cancel};
    case AnchorPhase::SoloCapturing:
    case AnchorPhase::SecondCapturing:
      // `capturing_second_` stays set, so a second key still held has its repeats and its release
      // swallowed.
      return swallow_with(TriggerEdge::Up, captured_role_);
  }
  return swallow();
}

TapDecision AnchorClusterMachine::on_second_down(LogicalRole role) {
  const auto index = capture_index(role);
  if (!index) {
    return pass();
  }
  if (capturing_second_ == role) {
    second_held_[*index] = true;
    return swallow();  // key repeat
  }
  // Recorded even when the key is passed below, so that pressing the second key before the anchor
  // still picks its role.
  second_held_[*index] = true;
  // Without a solo role a second key counts even after the window has elapsed. Once a solo capture
  // has begun it is too late, and the key passes.
  if (phase_ == AnchorPhase::WindowOpen || phase_ == AnchorPhase::WindowElapsedNoSolo) {
    phase_ = AnchorPhase::SecondCapturing;
    captured_role_ = role;
    capturing_second_ = role;
    return TapDecision{.swallow = true, .first = RoleEffect{TriggerEdge::Down, role}, .timer = TimerCommand::Cancel};
  }
  return pass();
}

TapDecision AnchorClusterMachine::on_second_up(LogicalRole role) {
  const auto index = capture_index(role);
  if (!index) {
    return pass();
  }
  second_held_[*index] = false;
  // A release is swallowed only if its press was, so other programs do not see half a key stroke.
  if (capturing_second_ != role) {
    return pass();
  }
  capturing_second_.reset();
  // The anchor may still be down; Released keeps its release from sending a second Up. If the
  // anchor went up first, the Up has already been sent.
  if (phase_ == AnchorPhase::SecondCapturing && captured_role_ == role) {
    phase_ = AnchorPhase::Released;
    return swallow_with(TriggerEdge::Up, role);
  }
  return swallow();
}

TapDecision AnchorClusterMachine::on_independent_down(LogicalRole role) {
  const auto index = capture_index(role);
  if (!index) {
    return pass();
  }
  if (independent_held_[*index]) {
    return swallow();  // key repeat
  }
  independent_held_[*index] = true;
  return swallow_with(TriggerEdge::Down, role);
}

TapDecision AnchorClusterMachine::on_independent_up(LogicalRole role) {
  const auto index = capture_index(role);
  if (!index || !independent_held_[*index]) {
    return pass();
  }
  independent_held_[*index] = false;
  return swallow_with(TriggerEdge::Up, role);
}

TapDecision AnchorClusterMachine::on_window_elapsed() {
  // An expiry that arrives after the window was settled is ignored.
  if (phase_ != AnchorPhase::WindowOpen) {
    return pass();
  }
  if (!solo_) {
    phase_ = AnchorPhase::WindowElapsedNoSolo;
    return pass();
  }
  phase_ = AnchorPhase::SoloCapturing;
  captured_role_ = *solo_;
  // No key event goes with the window's expiry, so there is nothing to swallow.
  return TapDecision{.first = RoleEffect{TriggerEdge::Down, *solo_}};
}

TapDecision AnchorClusterMachine::on_interrupt() {
  // Another key drops the pending solo, but a capture already running goes on. The key itself is
  // passed through.
  if (phase_ == AnchorPhase::WindowOpen) {
    phase_ = AnchorPhase::Released;
    return TapDecision{.timer = TimerCommand::Cancel};
  }
  if (phase_ == AnchorPhase::WindowElapsedNoSolo) {
    phase_ = AnchorPhase::Released;
  }
  return pass();
}

}  // namespace talvoro::core
