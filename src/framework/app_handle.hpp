#pragma once

// The application handle: how back-end code reaches the framework. It emits named events with a JSON
// payload to every window or to the window of one label, knows the windows by label, holds the
// managed state, posts closures to the main thread, and ends or restarts the process. A copy is a
// cheap handle to the same application; every operation is thread-safe and never waits for a page
// (events are emitted from the runtime, command tasks, the blocking pool and the main thread).
//
// Listeners attached to the handle see every emission in the order it was made on its thread; the
// bridge and the tests use them to observe what the back end sends. Pages attached to a window get
// only the events they listen to that are meant for their window.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "common/json.hpp"
#include "framework/page_call.hpp"
#include "framework/tray.hpp"
#include "framework/window.hpp"

namespace talvoro::framework {

struct AppState;
struct Context;
class Plugin;

struct EmittedEvent {
  std::string name;
  std::optional<std::string> target;  // the window label; none: every window
  common::json::Json payload;
  bool operator==(const EmittedEvent&) const = default;
};

using EventListener = std::function<void(const EmittedEvent&)>;
using ListenerId = std::uint64_t;
using PageId = std::uint64_t;

// A run event as the desktop reports it: Dock icon clicked while running.
struct RunEventReport {
  bool reopen_has_visible_windows = false;
};

// Event names are made of ASCII letters, digits, '-', '/', ':' and '_' (never empty).
bool is_valid_event_name(std::string_view name);

class AppHandle {
 public:
  AppHandle();

  // To every window. Fails only on an invalid event name: "invalid event name: {}".
  std::expected<void, std::string> emit(std::string_view event, common::json::Json payload) const;
  // To the window `label` only; a label without a window receives nothing, which is no error.
  std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                           common::json::Json payload) const;

  ListenerId listen(EventListener listener) const;
  // Waits until no other thread is still calling the listener, so the state it uses may be freed as
  // soon as this returns; no delivery starts after it. Called from inside that listener's own delivery
  // it does not wait for that delivery (which carries on to its end). Never call it while holding
  // something the listener waits for.
  void unlisten(ListenerId id) const;

  // Windows by label. Creating a second window of a label fails: "a window with label `{}` already exists".
  std::expected<Window, std::string> create_window(WindowOptions options) const;
  std::optional<Window> get_window(std::string_view label) const;
  std::vector<Window> windows() const;
  // A hidden window with the default options; for tests that only need the label to exist.
  void add_window(std::string_view label) const;
  void remove_window(std::string_view label) const;
  bool has_window(std::string_view label) const;
  std::vector<std::string> window_labels() const;
  // The desktop reports an event of the window `label` (a file drop, a change of focus); the
  // window-event handler gets it on the main thread. A close request goes through `Window::close`.
  std::expected<void, std::string> report_window_event(std::string_view label, WindowEvent event) const;

  // Managed state by type: the first value registered for a type stays (false for a later one).
  template <typename T>
  bool manage(std::shared_ptr<T> value) const {
    return manage_erased(typeid(T), std::static_pointer_cast<void>(std::move(value)));
  }
  template <typename T>
  std::shared_ptr<T> try_state() const {
    return std::static_pointer_cast<T>(state_erased(typeid(T)));
  }
  // The same lookup by a type known only by its `type_info`, for callers that look states up from a
  // table; null when nothing is registered for it.
  std::shared_ptr<void> try_state_of(std::type_index type) const { return state_erased(type); }

  // Runs `job` on the main thread, after the jobs posted before it. Fails once the event loop has
  // ended: "the event loop is no longer running".
  std::expected<void, std::string> run_on_main_thread(std::function<void()> job) const;
  bool is_main_thread() const;

  // Ends the event loop; the process then ends with `code`, after the output has been flushed.
  void exit(int code) const;
  // True once `exit` or `restart` was asked, also before the event loop runs: a step of the start that
  // waits (for a socket's check, a hand-over) stops waiting then.
  bool exit_asked() const;
  // Ends the event loop and starts the same executable again with the same arguments, or the program
  // `set_restart_program` named.
  void restart() const;
  // The program the next restart starts instead of this one, with the same arguments: an update that
  // has been installed.
  void set_restart_program(std::filesystem::path program) const;

  // The generated context the application was built with; none before it is built.
  std::shared_ptr<const Context> context() const;

  // Plugins, found by type; null when none of that type is registered.
  template <typename P>
  std::shared_ptr<P> plugin() const {
    for (const auto& candidate : plugins()) {
      if (auto found = std::dynamic_pointer_cast<P>(candidate)) {
        return found;
      }
    }
    return nullptr;
  }
  std::vector<std::shared_ptr<Plugin>> plugins() const;
  // A plugin registered with the running application; it sees the run events from now on.
  std::expected<void, std::string> add_plugin(std::shared_ptr<Plugin> plugin) const;

  // The tray: one icon per id. Fails for an id already in use or an empty id.
  std::expected<void, std::string> create_tray(TrayOptions options) const;
  std::vector<TraySnapshot> trays() const;

  // The desktop reports a choice in a tray's menu, or an event of its icon; the tray's handlers run on
  // the main thread. Fails for an unknown tray.
  std::expected<void, std::string> report_tray_menu(std::string_view tray_id, std::string item_id) const;
  std::expected<void, std::string> report_tray_icon(std::string_view tray_id, TrayIconEvent event) const;
  // The desktop reports a run event (a reopen); every plugin sees it on the main thread.
  std::expected<void, std::string> report_run_event(RunEventReport event) const;

  // Screens of the desktop, the first one primary.
  std::vector<Monitor> monitors() const;
  void set_monitors(std::vector<Monitor> monitors) const;

  // The headless desktop: the next framework operation (of that name, or any) fails with `error`.
  void fail_next_operation(std::optional<std::string> operation, std::string error) const;

  // Pages: a page attached to a window receives the events it listens to through `sink` and calls
  // commands and framework operations as that window's web view.
  using PageSink = std::function<void(const EmittedEvent&)>;
  std::expected<PageId, std::string> attach_page(std::string_view window_label, PageOrigin origin,
                                                 PageSink sink) const;
  void detach_page(PageId page) const;
  // Posts the call to the main thread; `reply` gets the one answer.
  std::expected<void, std::string> invoke_from_page(PageId page, std::string command, PageArguments arguments,
                                                    PageReply reply) const;

  explicit AppHandle(std::shared_ptr<AppState> state);
  const std::shared_ptr<AppState>& state() const { return state_; }

 private:
  bool manage_erased(std::type_index type, std::shared_ptr<void> value) const;
  std::shared_ptr<void> state_erased(std::type_index type) const;
  std::expected<void, std::string> deliver(EmittedEvent event) const;

  std::shared_ptr<AppState> state_;
};

}  // namespace talvoro::framework
