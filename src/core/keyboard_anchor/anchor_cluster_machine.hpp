#pragma once

// Several capture roles can share one held key (the anchor): alone it means the solo role, pressed
// together with a second key it means that key's role. The machine settles which one the user meant
// from the order of key edges and the expiry of a short leader window. It owns no timer, thread or key
// code: the key tap feeds it events, runs the window timer and acts on the decisions.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "common/enum_words.hpp"
#include "core/input_bindings/binding.hpp"
#include "core/keyboard_leader/trigger_edge.hpp"

namespace talvoro::core {

enum class AnchorEventKind : std::uint8_t {
  AnchorDown,
  AnchorUp,
  SecondDown,
  SecondUp,
  IndependentDown,
  IndependentUp,
  WindowElapsed,
  Interrupt,  // a key outside the cluster went down, or the tap cancels a pending solo
};

struct AnchorEvent {
  AnchorEventKind kind = AnchorEventKind::Interrupt;
  // The role of Second*/Independent* events; for AnchorDown the role of the capture this press stops
  // (set by the tap only while one of the cluster's captures records).
  std::optional<LogicalRole> role{};

  static AnchorEvent anchor_down(std::optional<LogicalRole> active_role = std::nullopt) {
    return {AnchorEventKind::AnchorDown, active_role};
  }
  static AnchorEvent anchor_up() { return {AnchorEventKind::AnchorUp, std::nullopt}; }
  static AnchorEvent second_down(LogicalRole role) { return {AnchorEventKind::SecondDown, role}; }
  static AnchorEvent second_up(LogicalRole role) { return {AnchorEventKind::SecondUp, role}; }
  static AnchorEvent independent_down(LogicalRole role) { return {AnchorEventKind::IndependentDown, role}; }
  static AnchorEvent independent_up(LogicalRole role) { return {AnchorEventKind::IndependentUp, role}; }
  static AnchorEvent window_elapsed() { return {AnchorEventKind::WindowElapsed, std::nullopt}; }
  static AnchorEvent interrupt() { return {AnchorEventKind::Interrupt, std::nullopt}; }
};

enum class AnchorPhase : std::uint8_t { Idle, WindowOpen, WindowElapsedNoSolo, SoloCapturing, SecondCapturing, Released };

enum class TimerCommand : std::uint8_t { None, Arm, Cancel };

using RoleEffect = std::pair<TriggerEdge, LogicalRole>;

struct TapDecision {
  bool swallow = false;
  std::optional<RoleEffect> first{};  // applied before `second`
  std::optional<RoleEffect> second{};
  TimerCommand timer = TimerCommand::None;

  bool operator==(const TapDecision&) const = default;
};

class AnchorClusterMachine {
 public:
  explicit AnchorClusterMachine(std::optional<LogicalRole> solo = std::nullopt) { reset(solo); }

  TapDecision handle(const AnchorEvent& event);

  // Clears every held flag and returns to Idle with the given solo role.
  void reset(std::optional<LogicalRole> solo);

  AnchorPhase phase() const { return phase_; }
  // The tap's own rules (Fn with Space held, system keys while Fn is held) cancel a pending solo.
  void set_phase(AnchorPhase phase) { phase_ = phase; }
  bool anchor_down() const { return anchor_down_; }

 private:
  TapDecision on_anchor_down(std::optional<LogicalRole> active_role);
  TapDecision on_anchor_up();
  TapDecision on_second_down(LogicalRole role);
  TapDecision on_second_up(LogicalRole role);
  TapDecision on_independent_down(LogicalRole role);
  TapDecision on_independent_up(LogicalRole role);
  TapDecision on_window_elapsed();
  TapDecision on_interrupt();

  bool anchor_down_ = false;
  std::array<bool, 3> second_held_{};       // speak, ask, translate
  std::array<bool, 3> independent_held_{};  // speak, ask, translate
  std::optional<LogicalRole> solo_{};
  AnchorPhase phase_ = AnchorPhase::Idle;
  LogicalRole captured_role_ = LogicalRole::Speak;
  std::optional<LogicalRole> capturing_second_{};
};

}  // namespace talvoro::core

template <>
struct talvoro::common::EnumWords<talvoro::core::AnchorPhase> {
  static constexpr std::array<std::string_view, 6> words{"idle", "window_open", "window_elapsed_no_solo",
                                                         "solo_capturing", "second_capturing", "released"};
  static constexpr std::array<std::string_view, 6> names{"Idle", "WindowOpen", "WindowElapsedNoSolo",
                                                         "SoloCapturing", "SecondCapturing", "Released"};
};
