#pragma once

// The in-process model of the desktop that the macOS-facing modules drive: running applications and
// the frontmost one, the accessibility tree with its trust flag, the general pasteboard, and the
// keyboard event stream that synthetic keys are posted to. Deterministic and scriptable: tests set its
// state, run the code, and read what the code did to it. A macOS build replaces this object (and only
// it) by the system.
//
// Parts:
// - time: how the model tells time and how code waiting on the desktop sleeps (real, or a test clock
//   that a sleep moves forward);
// - applications: identity, activation behaviour, paste delay, window, focused field, sends received;
// - accessibility: trust, the element tree, attribute reads with a per-read latency or a hang that
//   really blocks the reading thread;
// - pasteboard: items of typed representations, the change count, read and write logs, refusal knobs,
//   and copies that other applications make at a later time;
// - keyboard: event sources and key events (with a user-data value that marks their origin), posted at
//   the HID tap, recorded, and delivered to the frontmost application when the program is trusted;
// - event taps: taps created at the HID or session level, active or listen-only, whose callbacks run on
//   the run loop their source was added to; every key event of the session (the user's, scripted by
//   tests, and the posted ones) passes the enabled taps before it reaches the applications, and the
//   system may disable a tap (time-out, user input), telling its callback;
// - HID: the HID manager model (`hid()`), with the input-monitoring answer;
// - screens: frames, visible frames, the main screen and the pointer (`screens()`);
// - object runtime: the instance sizes of the window classes (`class_instance_size`).
//
// Effects that take time (an activation that comes through late, a paste that reads the pasteboard
// after the application's paste delay, a copy in another application) are applied whenever the model is next used at or after
// their time. Thread-safe: one lock guards the state, and no lock is held while a read hangs or a
// sleep waits. What the model records of the code's calls (posted keys, key records, pasteboard reads
// and writes, messaging timeouts, activation calls) holds the recent entries only (host_recent_log.hpp),
// so the program running on it for a long time stays small.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/clock.hpp"
#include "platform/host/host_accessibility_values.hpp"
#include "platform/host/host_event_tap.hpp"
#include "platform/host/host_hid.hpp"
#include "platform/host/host_pasteboard.hpp"
#include "platform/host/host_screens.hpp"
#include "platform/host/host_text_field.hpp"

namespace talvoro::platform {

struct HostTime {
  const common::Clock* clock = &common::system_clock();
  // How a thread that waits on the desktop sleeps; empty: it really sleeps.
  std::function<void(std::chrono::milliseconds)> sleep;
};

// How an application answers activation requests.
struct HostActivation {
  bool refuse_direct = false;    // a plain activation call fails
  bool refuse_from_app = false;  // an activation "from" another application fails
  // A plain activation is refused unless the caller is frontmost (the system's cooperative rule).
  bool direct_needs_frontmost_caller = false;
  std::chrono::milliseconds delay{0};  // an accepted activation takes effect this much later
  bool stays_behind = false;           // accepted, but it never comes to the front
};

// A Return key that reached an application.
struct HostSend {
  std::chrono::steady_clock::time_point at;
  std::uint64_t flags = 0;
};

struct HostApplication {
  HostPid pid = 0;
  std::optional<std::string> bundle_id;
  std::optional<std::string> name;
  HostActivation activation{};
  // How long after Command-V the application reads the pasteboard.
  std::chrono::milliseconds paste_delay{50};
  std::optional<HostWindow> window;
  std::optional<HostTextField> field;  // its focused text field, in `window`
  std::vector<HostSend> sends;
};

struct HostRunningApplication {
  HostPid pid = 0;
  std::optional<std::string> bundle_id;
  std::optional<std::string> name;
};

enum class HostActivationKind : std::uint8_t { Direct, FromApplication };

struct HostActivationCall {
  std::chrono::steady_clock::time_point at;
  HostPid pid = 0;
  HostActivationKind kind = HostActivationKind::Direct;
  std::uint64_t options = 0;
  bool accepted = false;
};

struct HostEventSource {
  std::uint64_t id = 0;
};

struct HostKeyEvent {
  std::uint64_t source_id = 0;
  std::uint16_t key_code = 0;
  bool down = true;
  std::uint64_t flags = 0;
  std::int64_t user_data = 0;  // who made the event; the program marks its own
};

struct HostPostedKey {
  std::chrono::steady_clock::time_point at;
  std::uint16_t key_code = 0;
  bool down = true;
  std::uint64_t flags = 0;
  std::int64_t user_data = 0;
  bool delivered = false;  // false when the system dropped it (no accessibility trust)
};

class HostDesktop {
 public:
  // Key codes and the modifier flag the model's applications act on.
  static constexpr std::uint16_t kKeyV = 9;
  static constexpr std::uint16_t kKeyReturn = 36;
  static constexpr std::uint16_t kKeyBackspace = 51;
  static constexpr std::uint64_t kCommandFlag = 0x100000;

  // `self` is this program's own application; it runs from the start and is not frontmost.
  explicit HostDesktop(HostTime time = {}, HostApplication self = default_self());
  ~HostDesktop();
  HostDesktop(const HostDesktop&) = delete;
  HostDesktop& operator=(const HostDesktop&) = delete;

  static HostApplication default_self();

  // --- time ---
  std::chrono::steady_clock::time_point now() const;
  void sleep_for(std::chrono::milliseconds duration);

  // --- applications (what the code asks) ---
  HostPid self_pid() const;
  std::optional<HostRunningApplication> frontmost_application();
  // Running applications with this bundle identifier, in launch order.
  std::vector<HostPid> running_applications(std::string_view bundle_id) const;
  bool activate(HostPid pid, std::uint64_t options);
  bool activate_from(HostPid pid, HostPid from, std::uint64_t options);
  // The shared application gives up being active; the one in front before it comes back.
  void deactivate_self();
  bool on_main_thread() const;

  // --- applications (what tests set and read) ---
  void launch(HostApplication application);
  void quit(HostPid pid);
  void set_frontmost(std::optional<HostPid> pid);
  // Edits one application's state under the model's lock; false when it is not running.
  bool edit(HostPid pid, const std::function<void(HostApplication&)>& change);
  std::optional<HostApplication> application(HostPid pid);
  std::optional<HostTextField> field_of(HostPid pid);
  std::vector<HostActivationCall> activation_calls() const;
  void set_main_thread(std::thread::id id);

  // --- accessibility ---
  bool ax_is_trusted() const;
  void set_ax_trusted(bool trusted);
  HostAxElement ax_system_wide() const { return HostAxElement{}; }
  void ax_set_messaging_timeout(const HostAxElement& element, double seconds);
  // The attribute's value; none when the element or attribute is missing. Each call first waits the
  // read latency, and while reads hang it blocks until they are released.
  std::optional<HostAxValue> ax_copy_attribute(const HostAxElement& element, std::string_view name);

  void set_ax_read_latency(std::chrono::milliseconds latency);
  void hang_ax_reads();
  void release_ax_reads();
  // Reads blocked in a hang right now.
  std::size_t ax_reads_hanging() const;
  std::size_t ax_reads_started() const;
  std::vector<double> ax_messaging_timeouts() const;

  // --- privacy permissions (microphone, the accessibility prompt) ---
  // The capture-device class's authorisation status for audio: 0 not determined, 1 restricted,
  // 2 denied, 3 authorised; none when the class is not available.
  std::optional<std::int64_t> microphone_authorization_status() const;
  // Asks for microphone access without waiting: the system prompts while it is not determined yet.
  void request_microphone_access();
  // The trust check that shows the system's prompt when the program is not trusted.
  bool ax_is_trusted_with_prompt();
  void set_microphone_authorization_status(std::optional<std::int64_t> status);
  std::size_t microphone_prompts() const;
  std::size_t microphone_requests() const;
  std::size_t accessibility_prompts() const;

  // --- pasteboard (what the code asks) ---
  void pasteboard_clear();
  bool pasteboard_set_string(std::string_view text);
  bool pasteboard_write_items(std::vector<HostPasteboardItem> items);
  std::optional<std::string> pasteboard_string();
  std::vector<HostPasteboardItem> pasteboard_read_items();
  std::int64_t pasteboard_change_count();

  // --- pasteboard (what tests do and read) ---
  // Direct access, under the model's lock.
  void with_pasteboard(const std::function<void(HostPasteboard&)>& use);
  // The items as they are, without a read in the log.
  std::vector<HostPasteboardItem> pasteboard_items();
  // The application `pid` copies these items `after` from now (the user copying there).
  void copy_later(HostPid pid, std::chrono::milliseconds after, std::vector<HostPasteboardItem> items);

  // --- keyboard ---
  std::optional<HostEventSource> create_event_source();
  std::optional<HostKeyEvent> create_keyboard_event(const HostEventSource& source, std::uint16_t key_code, bool down);
  void post_at_hid_tap(const HostKeyEvent& event);

  // The next `count` event sources, or keyboard events, cannot be created.
  void fail_event_sources(std::size_t count);
  void fail_keyboard_events(std::size_t count);
  // Keyboard events with these creation indices (counting every created event from 0) cannot be made.
  void fail_keyboard_event_at(std::size_t index);
  std::vector<HostPostedKey> posted_keys();
  // Keys posted down and not posted up yet.
  std::vector<std::uint16_t> keys_held() const;

  // --- event taps (what the code asks) ---
  // `event_mask` holds `host_event_mask_bit` of the types the tap wants.
  std::optional<HostTapPort> tap_create(HostTapLocation location, HostTapForm form, std::uint64_t event_mask,
                                        HostTapCallback callback);
  std::optional<HostTapSource> tap_create_source(const HostTapPort& port);
  // From now on the tap's callbacks run on `run_loop`, which must outlive the tap's use.
  void run_loop_add_source(HostRunLoop& run_loop, const HostTapSource& source);
  void tap_enable(const HostTapPort& port, bool enable);
  bool tap_is_enabled(const HostTapPort& port) const;
  // The tap stops seeing events (its run loop is going away).
  void tap_remove(const HostTapPort& port);

  // --- event taps (what tests do and read) ---
  // Keys of the user: a key down or up, or a modifier change with the modifier flags after it.
  void user_key_down(std::uint16_t key_code, std::uint64_t flags = 0);
  void user_key_up(std::uint16_t key_code, std::uint64_t flags = 0);
  void user_flags_changed(std::uint16_t key_code, std::uint64_t flags);
  // The system disables every enabled tap and tells its callback why (`TapDisabledBy...`).
  void disable_taps(HostEventType reason);
  void set_tap_knobs(HostTapKnobs knobs);
  std::vector<HostKeyRecord> key_events() const;
  // Drops the oldest records whose route has ended. Appending does so on its own past twice
  // `kHostLogKept` records, keeping that many; this drops them all.
  void forget_finished_key_events();
  std::size_t taps_enabled() const;

  HostHid& hid() { return hid_; }
  HostScreens& screens() { return screens_; }
  const HostScreens& screens() const { return screens_; }

  // --- object runtime ---
  // The instance size of a window class; none for a class the runtime does not know. "NSPanel" and
  // the framework's window class "FrameworkWindow" have the same size unless a test says otherwise.
  std::optional<std::size_t> class_instance_size(std::string_view class_name) const;
  void set_class_instance_size(std::string class_name, std::size_t size);

 private:
  // A delayed effect: an application coming to the front, one reading the pasteboard to paste, or one
  // putting `copied` on it.
  struct PendingEffect {
    enum class Kind : std::uint8_t { Activation, Paste, Copy };
    std::chrono::steady_clock::time_point due;
    Kind kind;
    HostPid pid;
    std::vector<HostPasteboardItem> copied{};
  };

  std::chrono::steady_clock::time_point now_locked() const;
  // Applies every delayed effect that is due.
  void settle_locked();
  HostApplication* find_locked(HostPid pid);
  bool accept_activation_locked(HostApplication& target, HostActivationKind kind, std::uint64_t options);
  void bring_to_front_locked(HostPid pid);
  void deliver_locked(const HostKeyEvent& event);

  struct Tap {
    std::uint64_t id = 0;
    HostTapForm form = HostTapForm::Active;
    std::uint64_t event_mask = 0;
    std::shared_ptr<HostTapCallback> callback{};
    bool has_source = false;
    HostRunLoop* run_loop = nullptr;
    bool enabled = false;
  };
  Tap* find_tap_locked(std::uint64_t id);
  // Sends the event of `record` to the next enabled tap after `after_tap` that wants it, or on to the
  // applications when none is left.
  void route_locked(std::size_t record, std::uint64_t after_tap);
  void finish_route_locked(std::size_t record, bool reached);
  std::size_t add_key_record_locked(HostKeyRecord record);
  HostKeyRecord& key_record_locked(std::size_t number);
  void forget_finished_key_events_locked(std::size_t keep);
  void record_user_key(HostTapEvent event);
  std::optional<HostAxValue> answer_locked(const HostAxElement& element, std::string_view name);
  void wait_while_hanging();

  HostTime time_;
  HostPid self_pid_;
  mutable std::mutex mutex_;
  std::vector<HostApplication> applications_;
  std::optional<HostPid> frontmost_;
  std::optional<HostPid> previous_frontmost_;
  std::vector<PendingEffect> pending_;  // in the order they were scheduled
  std::vector<HostActivationCall> activation_calls_;
  std::thread::id main_thread_;

  bool ax_trusted_ = true;
  std::optional<std::int64_t> microphone_status_ = 3;
  std::size_t microphone_prompts_ = 0;
  std::size_t microphone_requests_ = 0;
  std::size_t accessibility_prompts_ = 0;
  std::chrono::milliseconds ax_latency_{0};
  std::vector<double> ax_timeouts_;
  std::size_t ax_reads_started_ = 0;
  std::size_t ax_reads_hanging_ = 0;
  bool ax_hang_ = false;
  std::condition_variable ax_released_;

  HostPasteboard pasteboard_;

  std::uint64_t next_source_id_ = 1;
  std::size_t failing_sources_ = 0;
  std::size_t failing_events_ = 0;
  std::size_t created_events_ = 0;
  std::vector<std::size_t> failing_event_indices_;
  std::vector<HostPostedKey> posted_;
  std::map<std::uint16_t, int> held_;

  std::vector<Tap> taps_;  // in creation order: an event passes them in this order
  std::uint64_t next_tap_id_ = 1;
  HostTapKnobs tap_knobs_{};
  // Routes in flight refer to their record by its number, counted from the first record ever made.
  std::deque<HostKeyRecord> key_records_;
  std::size_t key_records_forgotten_ = 0;

  HostHid hid_;
  HostScreens screens_;
  std::map<std::string, std::size_t, std::less<>> class_sizes_{{"NSPanel", 616}, {"FrameworkWindow", 616}};
};

}  // namespace talvoro::platform
