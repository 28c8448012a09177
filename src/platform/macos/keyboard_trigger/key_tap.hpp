#pragma once

// The keyboard event tap: watches the session's key downs, key ups and modifier changes on its own run
// loop, maps the keys of the current key cluster to machine events, runs the anchor-cluster machine and
// its leader-window timer, hands the role edges to the dispatcher (capture commands on the runtime
// queue) and reports other key presses as edit signals. An active tap may swallow cluster keys and the
// Fn key's system action; a listen-only one only watches. The Fn key is also watched through the HID
// listener on the same run loop. Keys this program posts itself (they carry `kOwnEventUserData`) pass
// through without any effect.
//
// Everything here runs on the tap's run loop, one callback at a time, so the state needs no lock. The
// steering cells (mode, bindings, suspended, recording state) are read at every event.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/clock.hpp"
#include "common/environment.hpp"
#include "core/keyboard_anchor/anchor_cluster_machine.hpp"
#include "core/runtime_vocabulary/command_queue.hpp"
#include "core/runtime_vocabulary/recording_state_flag.hpp"
#include "platform/host/host_desktop.hpp"
#include "platform/host/host_run_loop.hpp"
#include "platform/macos/focus/mac_focus.hpp"
#include "platform/macos/keyboard_trigger/cluster_config.hpp"
#include "platform/macos/keyboard_trigger/trigger_cells.hpp"
#include "platform/macos/keyboard_trigger/trigger_dispatch.hpp"

namespace talvoro::platform {

inline constexpr std::chrono::milliseconds kDefaultLeaderWindow{220};

// "KB_LEADER_MS" as an unsigned decimal (an optional leading "+"); unset, unreadable or 0: 220 ms.
std::chrono::milliseconds leader_window_from(const std::optional<std::string>& value);

// The switches read once when the tap thread starts.
struct KeyTapSettings {
  std::chrono::milliseconds leader_window = kDefaultLeaderWindow;
  bool listen_only_requested = false;  // "VEKO_TAP_LISTEN_ONLY" exactly "1"
  bool diagnostics = false;            // "TALVORO_KBD_SPIKE" exactly "1"

  static KeyTapSettings from_env(const common::EnvLookup& env);
};

// The shared cells the tap reads and the queue it posts to.
struct KeyTapCells {
  core::RuntimeCommandSender sender;
  std::shared_ptr<TriggerModeCell> trigger_mode;
  std::shared_ptr<const core::RecordingStateFlag> recording;
  std::shared_ptr<InputBindingsCell> bindings;
  std::shared_ptr<SuspendedFlag> suspended;
};

// The desktop the tap watches, and the clock its window timer and typing throttle run on (the run
// loop's).
struct KeyTapHost {
  HostDesktop* desktop = nullptr;
  const common::Clock* clock = &common::system_clock();
};

class KeyTap {
 public:
  KeyTap(KeyTapHost host, KeyTapCells cells, KeyTapSettings settings);
  ~KeyTap();
  KeyTap(const KeyTap&) = delete;
  KeyTap& operator=(const KeyTap&) = delete;

  // Builds the cluster, decides the tap's form, creates the tap and its source on `run_loop`, enables
  // it and installs the Fn listener there; every step is logged. False when no tap could be installed.
  // On success the running flag tells whether the tap is enabled.
  bool install(HostRunLoop& run_loop);

  // The event-tap callback: true lets the event go on.
  bool on_tap_event(const HostTapEvent& event);
  void window_timer_callback();
  // The HID listener's callbacks.
  void hid_fn_edge_callback(bool pressed);
  void hid_system_key_activity_callback();

  bool tap_active() const { return tap_active_; }
  core::AnchorPhase phase() const { return machine_.phase(); }
  const TapCaptureState& capture() const { return capture_; }
  const std::vector<ObservedKey>& observed() const { return observed_; }
  bool window_pending() const { return window_timer_.has_value(); }

 private:
  void log_cluster() const;
  // Follows the mode and bindings cells; a change clears the capture state (and for bindings rebuilds
  // the cluster and resets the machine).
  void sync_state();
  void rebuild_cluster(std::shared_ptr<const core::InputBindings> bindings);
  void reset_state();
  bool any_pressed() const;
  bool suspended() const;

  bool on_key_down(const HostTapEvent& event);
  bool on_key_up(const HostTapEvent& event);
  bool on_flags_changed(const HostTapEvent& event);
  bool on_tap_disabled(HostEventType reason);

  std::optional<std::size_t> find_observed(KeyChannel channel, std::uint16_t keycode) const;
  std::optional<std::size_t> find_keycode(std::uint16_t keycode) const;
  bool fn_is_anchor() const;
  bool is_space_ask_second(const ObservedKey& key) const;
  std::optional<core::LogicalRole> active_role() const;

  // Steps the machine with the key's edge and applies the decision; returns its `swallow`.
  bool feed_observed_edge(std::size_t index, bool down);
  void process_decision(const core::TapDecision& decision);
  void interrupt();
  // Fn touched while a space is typed, or a system key pressed with Fn: no solo and no second starts.
  void cancel_pending_solo();
  void arm_window();
  void cancel_window();
  void send_signal(core::AutoDictSignalKind kind);

  KeyTapHost host_;
  KeyTapCells cells_;
  KeyTapSettings settings_;
  MacFocus focus_;
  EditSignalSender signals_;

  std::shared_ptr<const core::InputBindings> bindings_seen_;
  ClusterConfig config_;
  std::vector<ObservedKey> observed_;
  core::AnchorClusterMachine machine_;
  bool toggle_mode_ = true;
  TapCaptureState capture_;

  HostRunLoop* run_loop_ = nullptr;
  std::optional<HostRunLoopTimer> window_timer_;
  std::optional<HostTapPort> tap_port_;
  bool tap_active_ = false;
};

// The body of the tap thread: installs the tap on a run loop of its own and runs it until `run_loop`
// is stopped; the running flag is false again afterwards.
void run_tap(KeyTapHost host, KeyTapCells cells, KeyTapSettings settings, HostRunLoop& run_loop);

inline constexpr std::string_view kKeyTapThreadName = "macos-kbd-tap";

// Starts the thread "macos-kbd-tap" running `run_tap` on `run_loop`; none when the thread cannot be
// created (nothing else happens then).
std::optional<std::thread> spawn_speak_tap(KeyTapHost host, KeyTapCells cells, KeyTapSettings settings,
                                           std::shared_ptr<HostRunLoop> run_loop);

}  // namespace talvoro::platform
