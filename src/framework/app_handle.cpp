/*
 * Each handle method works on one shared `AppState`, under its mutex, and the callbacks given to
 * it run with that mutex released. An emission checks the name, takes a snapshot of the listeners,
 * calls them on the emitting thread, then hands the event to the matching pages' sinks. Reports
 * from the desktop and calls from pages look up their target at once, then post a job to the main
 * queue, so an unknown target fails to the caller while handlers run later. Shared pointers keep a
 * listener, tray or page alive after it has left its map.
 */
#include "framework/app_handle.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "framework/detail/app_state.hpp"

namespace talvoro::framework {

// One listener and the threads now inside it. Emissions may still hold an older listener map that
// contains this entry, so taking it out of the current map is not enough: `removed_` turns such
// late deliveries away.
class ListenerEntry {
 public:
  explicit ListenerEntry(EventListener listener) : listener_(std::move(listener)) {}

  void deliver(const EmittedEvent& event) {
    {
      // The check of `removed_` and the entry in `delivering_` share one lock. So a removal either
      // sees this thread and waits for it, or this thread sees the removal and leaves. The
      // listener itself runs unlocked and may emit or unlisten in turn.
      std::lock_guard lock(mutex_);
      if (removed_) {
        return;
      }
      delivering_.push_back(std::this_thread::get_id());
    }
    const Delivery delivery(*this);
    listener_(event);
  }

  void remove_and_wait() {
    std::unique_lock lock(mutex_);
    removed_ = true;
    const auto self = std::this_thread::get_id();
    // The caller's own ids don't count, or a listener that removes itself would wait for itself
    // forever. With `delivering_` holding {A, A}, thread A goes on at once; with {A, B} it waits
    // until B's delivery has ended.
    idle_.wait(lock, [&] { return std::ranges::all_of(delivering_, [&](std::thread::id id) { return id == self; }); });
  }

 private:
  // Ends the delivery also when the listener throws.
  class Delivery {
   public:
    explicit Delivery(ListenerEntry& entry) : entry_(entry) {}
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;
    ~Delivery() {
      std::lock_guard lock(entry_.mutex_);
      // Takes out one id only: a listener that emits from within its own delivery has its thread
      // listed twice, and the outer delivery must stay counted.
      entry_.delivering_.erase(std::ranges::find(entry_.delivering_, std::this_thread::get_id()));
      entry_.idle_.notify_all();
    }

   private:
    ListenerEntry& entry_;
  };

  const EventListener listener_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::vector<std::thread::id> delivering_;  // one per delivery in progress
  bool removed_ = false;
};

namespace {

// Pages receive the events they listen to, when meant for every window or for theirs.
void deliver_to_pages(AppState& state, const EmittedEvent& event) {
  // Collected under the lock, called after it, so that a sink may use the handle. A page detached
  // in between can still get this one event.
  std::vector<std::shared_ptr<AttachedPage>> receivers;
  {
    std::lock_guard lock(state.mutex);
    for (const auto& [id, page] : state.pages) {
      // With target "main", only pages of the window "main" that listen to the name match; without
      // a target the label isn't looked at.
      if ((!event.target || *event.target == page->window_label) && page->listened.contains(event.name)) {
        receivers.push_back(page);
      }
    }
  }
  for (const auto& page : receivers) {
    page->sink(event);
  }
}

// The tray `tray_id`, looked up under the state's lock.
std::expected<std::shared_ptr<Tray>, std::string> find_tray(AppState& state, std::string_view tray_id) {
  std::lock_guard lock(state.mutex);
  const auto found = state.trays.find(tray_id);
  if (found == state.trays.end()) {
    return std::unexpected(fmt::format("tray `{}` not found", tray_id));
  }
  return found->second;
}

}  // namespace

// "a/b:c-1" passes; "a.b", "a b" and any name with a non-ASCII byte fail.
bool is_valid_event_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

// Takes the oldest failure that fits, one without an operation fitting any, and uses it up. With
// failures queued for "add_plugin" and then for any operation, an "emit" takes the second and
// leaves the first. It locks the state itself, so the callers here call it before they lock.
std::optional<std::string> AppState::take_injected_failure(std::string_view operation) {
  std::lock_guard lock(mutex);
  const auto found = std::ranges::find_if(injected_failures, [&](const InjectedFailure& failure) {
    return !failure.operation || *failure.operation == operation;
  });
  if (found == injected_failures.end()) {
    return std::nullopt;
  }
  // Moved out first, since the erase destroys the element.
  std::string error = std::move(found->error);
  injected_failures.erase(found);
  return error;
}

// Starts a new, separate application state; copies of the handle share it.
AppHandle::AppHandle() : state_(std::make_shared<AppState>()) {}

AppHandle::AppHandle(std::shared_ptr<AppState> state) : state_(std::move(state)) {}

std::expected<void, std::string> AppHandle::emit(std::string_view event, common::json::Json payload) const {
  return deliver(EmittedEvent{std::string(event), std::nullopt, std::move(payload)});
}

std::expected<void, std::string> AppHandle::emit_to(std::string_view label, std::string_view event,
                                                    common::json::Json payload) const {
  return deliver(EmittedEvent{std::string(event), std::string(label), std::move(payload)});
}

// The name is checked first, so an invalid one doesn't use up an injected failure.
std::expected<void, std::string> AppHandle::deliver(EmittedEvent event) const {
  if (!is_valid_event_name(event.name)) {
    return std::unexpected(fmt::format("invalid event name: {}", event.name));
  }
  if (auto failure = state_->take_injected_failure("emit")) {
    return std::unexpected(std::move(*failure));
  }
  // `listen` and `unlisten` replace the map and never change a published one, so it can be walked
  // without the lock. A listener added during this emission gets its first event from a later one.
  std::shared_ptr<const ListenerMap> listeners;
  {
    std::lock_guard lock(state_->mutex);
    listeners = state_->listeners;
  }
  for (const auto& [id, listener] : *listeners) {
    listener->deliver(event);
  }
  deliver_to_pages(*state_, event);
  return {};
}

ListenerId AppHandle::listen(EventListener listener) const {
  auto entry = std::make_shared<ListenerEntry>(std::move(listener));
  std::lock_guard lock(state_->mutex);
  // Copies the map instead of adding to it, as emissions may be walking the current one.
  auto next = std::make_shared<ListenerMap>(*state_->listeners);
  const ListenerId id = state_->next_listener++;
  next->emplace(id, std::move(entry));
  state_->listeners = std::move(next);
  return id;
}

// An unknown id, or one already removed, returns at once without waiting.
void AppHandle::unlisten(ListenerId id) const {
  std::shared_ptr<ListenerEntry> removed;
  {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->listeners->find(id);
    if (found == state_->listeners->end()) {
      return;
    }
    // Holds the entry past its removal from the map. The new map keeps later emissions away from
    // it; `remove_and_wait` then deals with those that took the old one.
    removed = found->second;
    auto next = std::make_shared<ListenerMap>(*state_->listeners);
    next->erase(id);
    state_->listeners = std::move(next);
  }
  // Outside the handle's lock: the deliveries waited for may emit in turn.
  removed->remove_and_wait();
}

// The type is the key and the only record of what the pointer holds: `try_state` casts back by it,
// so a value stored under another type would be misread.
bool AppHandle::manage_erased(std::type_index type, std::shared_ptr<void> value) const {
  std::lock_guard lock(state_->mutex);
  return state_->managed.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> AppHandle::state_erased(std::type_index type) const {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->managed.find(type);
  return found == state_->managed.end() ? nullptr : found->second;
}

std::expected<void, std::string> AppHandle::run_on_main_thread(std::function<void()> job) const {
  if (!state_->main_queue.post(std::move(job))) {
    return std::unexpected(std::string("the event loop is no longer running"));
  }
  return {};
}

bool AppHandle::is_main_thread() const { return state_->main_thread.load() == std::this_thread::get_id(); }

void AppHandle::exit(int code) const {
  // Set before the stop, because the main thread may go on to read it once the queue ends.
  state_->exit_code = code;
  state_->main_queue.stop();
}

bool AppHandle::exit_asked() const { return state_->main_queue.stop_asked(); }

void AppHandle::restart() const {
  // Both `exit` and `restart` stop the same queue; this flag tells them apart, so it too is set
  // first.
  state_->restart_requested = true;
  state_->main_queue.stop();
}

void AppHandle::set_restart_program(std::filesystem::path program) const {
  std::lock_guard lock(state_->mutex);
  state_->restart_program = std::move(program);
}

std::shared_ptr<const Context> AppHandle::context() const {
  std::lock_guard lock(state_->mutex);
  return state_->context;
}

// A copy of the list, so that callers can go through it and call plugins without holding the lock.
std::vector<std::shared_ptr<Plugin>> AppHandle::plugins() const {
  std::lock_guard lock(state_->mutex);
  return state_->plugins;
}

std::expected<void, std::string> AppHandle::add_plugin(std::shared_ptr<Plugin> plugin) const {
  if (auto failure = state_->take_injected_failure("add_plugin")) {
    return std::unexpected(std::move(*failure));
  }
  // Held from the name check to the insertion, so that two threads can't both register the same
  // name.
  std::lock_guard lock(state_->mutex);
  const bool taken = std::ranges::any_of(state_->plugins, [&](const auto& existing) {
    return existing->name() == plugin->name();
  });
  if (taken) {
    return std::unexpected(fmt::format("plugin {} is already registered", plugin->name()));
  }
  state_->plugins.push_back(std::move(plugin));
  return {};
}

std::expected<void, std::string> AppHandle::create_tray(TrayOptions options) const {
  if (auto failure = state_->take_injected_failure("create_tray")) {
    return std::unexpected(std::move(*failure));
  }
  if (options.id.empty()) {
    return std::unexpected(std::string("a tray needs an id"));
  }
  std::lock_guard lock(state_->mutex);
  if (state_->trays.contains(options.id)) {
    return std::unexpected(fmt::format("a tray with id `{}` already exists", options.id));
  }
  // Copied beforehand: the order in which arguments are evaluated is not fixed, so `options` might
  // be moved from before its id is read.
  std::string id = options.id;
  state_->trays.emplace(std::move(id), std::make_shared<Tray>(Tray{std::move(options)}));
  return {};
}

std::vector<TraySnapshot> AppHandle::trays() const {
  std::lock_guard lock(state_->mutex);
  std::vector<TraySnapshot> out;
  for (const auto& [id, tray] : state_->trays) {
    const TrayOptions& options = tray->options;
    // The icon's pixels are not copied, only whether there are any, along with its size.
    out.push_back(TraySnapshot{options.id, options.tooltip, !options.icon_rgba.empty(), options.icon_width,
                               options.icon_height, options.menu, options.show_menu_on_left_click});
  }
  return out;
}

// Success means that the job was posted, not that a handler ran; a tray without a menu handler
// ignores the choice.
std::expected<void, std::string> AppHandle::report_tray_menu(std::string_view tray_id, std::string item_id) const {
  auto found = find_tray(*state_, tray_id);
  if (!found) {
    return std::unexpected(std::move(found.error()));
  }
  auto tray = std::move(*found);
  // The job owns a handle and the tray, so both last until it runs.
  return run_on_main_thread([app = *this, tray, item_id = std::move(item_id)] {
    if (tray->options.on_menu_event) {
      tray->options.on_menu_event(app, item_id);
    }
  });
}

std::expected<void, std::string> AppHandle::report_tray_icon(std::string_view tray_id, TrayIconEvent event) const {
  auto found = find_tray(*state_, tray_id);
  if (!found) {
    return std::unexpected(std::move(found.error()));
  }
  auto tray = std::move(*found);
  return run_on_main_thread([app = *this, tray, event] {
    if (tray->options.on_icon_event) {
      tray->options.on_icon_event(app, event);
    }
  });
}

std::expected<void, std::string> AppHandle::report_run_event(RunEventReport report) const {
  return run_on_main_thread([app = *this, report] {
    const RunEvent event{RunEvent::Kind::Reopen, 0, report.reopen_has_visible_windows};
    // The list is read when the job runs, so a plugin added after the report but before the job
    // sees the event too.
    for (const auto& plugin : app.plugins()) {
      plugin->on_run_event(app, event);
    }
  });
}

void AppHandle::set_monitors(std::vector<Monitor> monitors) const {
  std::lock_guard lock(state_->mutex);
  state_->monitors = std::move(monitors);
}

std::vector<Monitor> AppHandle::monitors() const {
  std::lock_guard lock(state_->mutex);
  return state_->monitors;
}

// Failures queue up and each serves once: two calls for "emit" make the next two valid emissions
// fail.
void AppHandle::fail_next_operation(std::optional<std::string> operation, std::string error) const {
  std::lock_guard lock(state_->mutex);
  state_->injected_failures.push_back(InjectedFailure{std::move(operation), std::move(error)});
}

std::expected<PageId, std::string> AppHandle::attach_page(std::string_view window_label, PageOrigin origin,
                                                         PageSink sink) const {
  std::lock_guard lock(state_->mutex);
  const auto window = state_->windows.find(window_label);
  if (window == state_->windows.end()) {
    return std::unexpected(fmt::format("window `{}` not found", window_label));
  }
  {
    // A window that shows a remote address holds a remote page, whatever the page claims.
    std::lock_guard window_lock(window->second->mutex);
    const WindowUrl& url = window->second->state.options.url;
    if (url.kind == WindowUrl::Kind::External) {
      origin = PageOrigin{PageOrigin::Kind::Remote, url.value};
    }
  }
  const PageId id = state_->next_page++;
  // The page starts with no event names listened to, so it receives nothing until some are added.
  state_->pages.emplace(id, std::make_shared<AttachedPage>(
                                AttachedPage{id, std::string(window_label), std::move(origin), {}, std::move(sink)}));
  return id;
}

// An unknown page is ignored. Emissions and calls that already hold the page may still finish with
// it.
void AppHandle::detach_page(PageId page) const {
  std::lock_guard lock(state_->mutex);
  state_->pages.erase(page);
}

std::expected<void, std::string> AppHandle::invoke_from_page(PageId page, std::string command,
                                                             PageArguments arguments, PageReply reply) const {
  std::shared_ptr<AttachedPage> attached;
  {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->pages.find(page);
    if (found == state_->pages.end()) {
      return std::unexpected(fmt::format("page {} is not attached", page));
    }
    attached = found->second;
  }
  // Label and origin come from the record made at attachment, not from the caller, so a page can't
  // pass for another window. The one label serves as both window and web view label.
  PageCall call{std::move(command), std::move(arguments),
                CallingWebview{page, attached->window_label, attached->window_label, attached->origin}, std::move(reply)};
  // `mutable` lets the job move the call on to `dispatch_page_call`, which leaves it empty: the
  // job is meant to run once.
  return run_on_main_thread([app = *this, call = std::move(call)]() mutable { dispatch_page_call(app, std::move(call)); });
}

}  // namespace talvoro::framework
