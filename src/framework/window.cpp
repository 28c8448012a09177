/*
 * Keeps the state of the windows in memory and carries out operations on them. Copies of a Window
 * handle share one Shared block, and nearly every method passes a small callback to `change`,
 * which checks for an injected failure and a destroyed window before touching the state. A
 * window's own mutex guards its snapshot; the application's mutex guards the window map, pages,
 * monitors and event handler. The code here finishes with one of these locks before taking the
 * other. Closing runs as a job on the main thread: the handler is asked first, then `destroy`
 * marks the window, unregisters it and queues the Destroyed event.
 */
#include "framework/window.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/saturating.hpp"
#include "framework/detail/app_state.hpp"

namespace talvoro::framework {
namespace {

// The maximum is applied last, so it wins if the two limits conflict: with a minimum width of 500
// and a maximum of 400, the result is 400. Width and height are limited separately, and an absent
// limit leaves the size as it was.
LogicalSize clamp_size(LogicalSize size, const WindowOptions& options) {
  if (options.min_size) {
    size.width = std::max(size.width, options.min_size->width);
    size.height = std::max(size.height, options.min_size->height);
  }
  if (options.max_size) {
    size.width = std::min(size.width, options.max_size->width);
    size.height = std::min(size.height, options.max_size->height);
  }
  return size;
}

// A window built without a position is centred on the primary screen.
LogicalPosition initial_position(const WindowOptions& options, const std::vector<Monitor>& monitors,
                                 LogicalSize size) {
  if (options.position) {
    return *options.position;
  }
  // With no screen to centre on, the window goes to the origin, 0,0.
  if (monitors.empty()) {
    return {};
  }
  // The first monitor in the list counts as the primary one. Its pixels are divided by the scale
  // to get logical points: 2880 px at scale 2 is 1440 points, so an 800-point window starts 320
  // points from the screen's left edge. A window larger than the screen gets a negative offset,
  // which keeps it centred.
  const Monitor& primary = monitors.front();
  const double width = primary.width_px / primary.scale_factor;
  const double height = primary.height_px / primary.scale_factor;
  return {primary.position.x + (width - size.width) / 2, primary.position.y + (height - size.height) / 2};
}

std::string gone(std::string_view label) { return fmt::format("window `{}` no longer exists", label); }

std::int32_t to_physical(double logical, double scale) { return common::round_to_i32(logical * scale); }

}  // namespace

// The application is held weakly, so a handle does not keep it alive. The Shared block is owned
// jointly by the handles and the application's window map, so a handle stays usable after its
// window has left the map.
Window::Window(std::shared_ptr<Shared> shared, std::weak_ptr<AppState> app)
    : shared_(std::move(shared)), app_(std::move(app)) {}

// Read without the mutex: `create_window` sets the label before anyone else can reach the block,
// and nothing here changes it later. The reference is valid as long as some handle or the map
// still owns the block.
const std::string& Window::label() const { return shared_->label; }

// Returns a copy taken under the lock, so its fields belong to one moment. It bypasses `change`
// and therefore also answers for a destroyed window, which `set_parent` relies on to read the
// `destroyed` flag.
WindowSnapshot Window::snapshot() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->state;
}

// False after `destroy`, which clears the flag. A minimized window still counts as visible,
// because `minimize` leaves this flag alone.
bool Window::is_visible() const { return snapshot().visible; }

// The common path of the operations. The callback runs before this returns, so callers may capture
// locals by reference, and it runs with the window's mutex held, so it should touch only the
// snapshot and those locals. Once the application is gone the failure check is skipped and the
// change still applies.
template <typename Change>
std::expected<void, std::string> Window::change(std::string_view operation, Change change) const {
  if (auto app = app_.lock()) {
    // Asked before the lock and before the destroyed check, so an injected failure takes
    // precedence over the "no longer exists" error.
    if (auto failure = app->take_injected_failure(operation)) {
      return std::unexpected(std::move(*failure));
    }
  }
  std::lock_guard lock(shared_->mutex);
  // Nothing resets this flag, so once it is set every later `change` through any handle of the
  // window fails.
  if (shared_->state.destroyed) {
    return std::unexpected(gone(shared_->label));
  }
  // This calls the parameter, which hides the method of the same name.
  change(shared_->state);
  return {};
}

std::expected<void, std::string> Window::show() const {
  return change("show", [](WindowSnapshot& s) { s.visible = true; });
}

std::expected<void, std::string> Window::hide() const {
  return change("hide", [](WindowSnapshot& s) {
    s.visible = false;
    // A hidden window gives up the focus, and `show` does not give it back; that takes a
    // `set_focus`.
    s.focused = false;
  });
}

std::expected<void, std::string> Window::set_focus() const {
  // For a window that is not focusable the call succeeds but leaves it without focus.
  return change("set_focus", [](WindowSnapshot& s) { s.focused = s.options.focusable; });
}

std::expected<void, std::string> Window::minimize() const {
  return change("minimize", [](WindowSnapshot& s) { s.minimized = true; });
}

std::expected<void, std::string> Window::unminimize() const {
  return change("unminimize", [](WindowSnapshot& s) { s.minimized = false; });
}

std::expected<void, std::string> Window::maximize() const {
  // As with focus, a window that may not be maximized reports success and stays unmaximized. Size
  // and position are not altered.
  return change("maximize", [](WindowSnapshot& s) { s.maximized = s.options.maximizable; });
}

std::expected<void, std::string> Window::unmaximize() const {
  return change("unmaximize", [](WindowSnapshot& s) { s.maximized = false; });
}

std::expected<bool, std::string> Window::is_maximized() const {
  bool maximized = false;
  // Reading through `change` makes this fail for a destroyed window, where `is_visible` would just
  // answer false.
  if (auto done = change("is_maximized", [&](WindowSnapshot& s) { maximized = s.maximized; }); !done) {
    return std::unexpected(done.error());
  }
  return maximized;
}

std::expected<void, std::string> Window::set_size(LogicalSize size) const {
  // Written as a negated comparison so that NaN is rejected along with zero and negative values;
  // `width <= 0` would let NaN through.
  if (!(size.width > 0) || !(size.height > 0)) {
    return std::unexpected(fmt::format("invalid window size {}x{}", size.width, size.height));
  }
  // Uses the limits given at creation. With a minimum of 400x300, a request for 200x500 becomes
  // 400x500.
  return change("set_size", [&](WindowSnapshot& s) { s.size = clamp_size(size, s.options); });
}

std::expected<void, std::string> Window::set_position(LogicalPosition position) const {
  return change("set_position", [&](WindowSnapshot& s) { s.position = position; });
}

std::expected<void, std::string> Window::set_always_on_top(bool on) const {
  return change("set_always_on_top", [&](WindowSnapshot& s) { s.always_on_top = on; });
}

std::expected<void, std::string> Window::set_ignore_cursor_events(bool ignore) const {
  return change("set_ignore_cursor_events", [&](WindowSnapshot& s) { s.ignore_cursor_events = ignore; });
}

std::expected<void, std::string> Window::set_decorations(bool on) const {
  // Changes the live flag and not `options.decorations`. `physical_corner` reads the live one, so
  // `inner_position` moves with this call.
  return change("set_decorations", [&](WindowSnapshot& s) { s.decorations = on; });
}

std::expected<void, std::string> Window::set_title(std::string title) const {
  return change("set_title", [&](WindowSnapshot& s) { s.title = std::move(title); });
}

std::expected<std::optional<Monitor>, std::string> Window::current_monitor() const {
  LogicalPosition position;
  // Copies the position and releases the window's lock before the application's is taken below.
  if (auto done = change("current_monitor", [&](WindowSnapshot& s) { position = s.position; }); !done) {
    return std::unexpected(done.error());
  }
  const auto app = app_.lock();
  // A vanished application is not an error here: the answer is simply no monitor.
  if (!app) {
    return std::optional<Monitor>{};
  }
  std::lock_guard lock(app->mutex);
  for (const Monitor& monitor : app->monitors) {
    const double width = monitor.width_px / monitor.scale_factor;
    const double height = monitor.height_px / monitor.scale_factor;
    // The frame's top-left corner alone decides. The left and top edges are inclusive, the right
    // and bottom exclusive: with screens side by side meeting at x = 1440, a window at 1440
    // belongs to the right one only.
    if (position.x >= monitor.position.x && position.x < monitor.position.x + width &&
        position.y >= monitor.position.y && position.y < monitor.position.y + height) {
      return std::optional<Monitor>{monitor};
    }
  }
  // A corner outside every screen falls back to the first monitor.
  return app->monitors.empty() ? std::optional<Monitor>{} : std::optional<Monitor>{app->monitors.front()};
}

std::expected<double, std::string> Window::scale_factor() const {
  const auto monitor = current_monitor();
  if (!monitor) {
    return std::unexpected(monitor.error());
  }
  // The result is always above zero, which `set_physical_position` needs because it divides by it.
  return *monitor && (*monitor)->scale_factor > 0 ? (*monitor)->scale_factor : 1.0;
}

std::expected<PhysicalSize, std::string> Window::inner_size() const {
  // Goes through `current_monitor`, so a failure injected under that name surfaces here too, ahead
  // of one for "inner_size".
  const auto scale = scale_factor();
  if (!scale) {
    return std::unexpected(scale.error());
  }
  LogicalSize size;
  if (auto done = change("inner_size", [&](WindowSnapshot& s) { size = s.size; }); !done) {
    return std::unexpected(done.error());
  }
  // The cast to unsigned would turn a negative number into a huge one, hence the floor at 0. At
  // scale 2, 800x600 points give 1600x1200 pixels.
  return PhysicalSize{static_cast<std::uint32_t>(std::max(0, to_physical(size.width, *scale))),
                      static_cast<std::uint32_t>(std::max(0, to_physical(size.height, *scale)))};
}

std::expected<PhysicalPosition, std::string> Window::physical_corner(std::string_view operation,
                                                                     bool content) const {
  const auto scale = scale_factor();
  if (!scale) {
    return std::unexpected(scale.error());
  }
  LogicalPosition position;
  // The caller's operation name is passed on so that the inner and outer queries can be made to
  // fail separately.
  if (auto done = change(operation,
                         [&](WindowSnapshot& s) {
                           position = s.position;
                           // The condition is `content && s.decorations` as a whole. The title bar
                           // is added in points, before scaling: a decorated frame at y = 100 on a
                           // scale of 2 has its outer corner at 200 and its content at 256.
                           position.y += content && s.decorations ? kTitleBarHeight : 0;
                         });
      !done) {
    return std::unexpected(done.error());
  }
  return PhysicalPosition{to_physical(position.x, *scale), to_physical(position.y, *scale)};
}

std::expected<PhysicalPosition, std::string> Window::outer_position() const {
  return physical_corner("outer_position", false);
}

std::expected<PhysicalPosition, std::string> Window::inner_position() const {
  return physical_corner("inner_position", true);
}

std::expected<void, std::string> Window::set_physical_position(PhysicalPosition position) const {
  const auto scale = scale_factor();
  if (!scale) {
    return std::unexpected(scale.error());
  }
  // Divides by the scale of the monitor the window is on before the move: x = 300 at scale 1.5 is
  // stored as 200 points. It shares the injected-failure name of `set_position`.
  return change("set_position",
                [&](WindowSnapshot& s) { s.position = LogicalPosition{position.x / *scale, position.y / *scale}; });
}

std::expected<void, std::string> Window::navigate(WindowUrl url) const {
  // The new address replaces the one in `options`, so a snapshot's `options.url` is the current
  // page, not the one the window was created with.
  if (auto done = change("navigate", [&](WindowSnapshot& s) { s.options.url = std::move(url); }); !done) {
    return done;
  }
  // The web view now shows another page: the pages of the old one are gone.
  if (const auto app = app_.lock()) {
    std::lock_guard lock(app->mutex);
    std::erase_if(app->pages, [&](const auto& entry) { return entry.second->window_label == shared_->label; });
  }
  return {};
}

std::expected<NativeWindow, std::string> Window::native_window() const {
  NativeWindow native;
  // Hands out a copy; edits to it take effect only when passed to `set_native_window`.
  if (auto done = change("native_window", [&](WindowSnapshot& s) { native = s.native; }); !done) {
    return std::unexpected(done.error());
  }
  return native;
}

std::expected<void, std::string> Window::set_native_window(NativeWindow native) const {
  return change("set_native_window", [&](WindowSnapshot& s) { s.native = std::move(native); });
}

std::expected<void, std::string> set_parent(WindowOptions& options, const Window& parent) {
  if (const auto app = parent.app_state()) {
    if (auto failure = app->take_injected_failure("set_parent")) {
      return std::unexpected(std::move(*failure));
    }
  }
  if (parent.snapshot().destroyed) {
    return std::unexpected(gone(parent.label()));
  }
  // Only the label is recorded. `create_window` checks it again, since the parent may be gone by
  // then.
  options.parent = parent.label();
  return {};
}

std::expected<void, std::string> Window::close() const {
  // The empty callback changes nothing; it is there for the injected-failure and destroyed checks.
  if (auto done = change("close", [](WindowSnapshot&) {}); !done) {
    return done;
  }
  const auto app = app_.lock();
  if (!app) {
    return std::unexpected(gone(shared_->label));
  }
  // The handler decides on the main thread whether the window really closes. The job holds the
  // application as the window does, weakly: the queue it waits in belongs to the application, and a
  // queue that never runs would otherwise keep the application alive for ever.
  return AppHandle(app).run_on_main_thread([weak_app = app_, window = *this] {
    const auto app = weak_app.lock();
    if (!app) {
      return;
    }
    // The event is copied into a variant for the handler, but the copies share one `prevented`
    // flag, so `prevent_close` is seen here. The flag is read as soon as the handler returns, so a
    // later decision has no effect.
    const CloseRequested request;
    dispatch_window_event(AppHandle(app), window, request);
    if (!*request.prevented) {
      (void)window.destroy();
    }
  });
}

std::expected<void, std::string> Window::destroy() const {
  // Check and mark happen under one lock, so of several concurrent calls only one gets past this
  // point, and the cleanup and the Destroyed event happen once.
  if (auto done = change("destroy", [](WindowSnapshot& s) {
        s.destroyed = true;
        s.visible = false;
        s.focused = false;
      });
      !done) {
    return done;
  }
  const auto app = app_.lock();
  // Without an application there is no map to clean and no handler to tell, so the window counts
  // as destroyed.
  if (!app) {
    return {};
  }
  {
    std::lock_guard lock(app->mutex);
    // Comparing the pointer as well as the label makes sure that only this window's own entry is
    // removed. After that the label is free for a new window.
    if (auto found = app->windows.find(shared_->label); found != app->windows.end() && found->second == shared_) {
      app->windows.erase(found);
    }
    std::erase_if(app->pages, [&](const auto& entry) { return entry.second->window_label == shared_->label; });
  }
  (void)AppHandle(app).run_on_main_thread([weak_app = app_, window = *this] {
    // The job carries its own handle, so the handler can still read the label and last state of a
    // window no longer in the map.
    if (const auto app = weak_app.lock()) {
      dispatch_window_event(AppHandle(app), window, Destroyed{});
    }
  });
  return {};
}

void dispatch_window_event(const AppHandle& app, const Window& window, const WindowEvent& event) {
  // The handler is copied under the lock and called after its release, so it can call methods that
  // take the application's mutex, such as `get_window` or `create_window`. With no handler set,
  // the event is dropped.
  WindowEventHandler handler;
  {
    std::lock_guard lock(app.state()->mutex);
    handler = app.state()->window_event_handler;
  }
  if (handler) {
    handler(app, window, event);
  }
}

std::expected<Window, std::string> AppHandle::create_window(WindowOptions options) const {
  if (auto failure = state_->take_injected_failure("create_window")) {
    return std::unexpected(std::move(*failure));
  }
  if (options.label.empty()) {
    return std::unexpected(std::string("a window needs a label"));
  }
  // Held from the label check to the insertion, so two callers cannot both register the same
  // label. It also protects the monitor list read below.
  std::lock_guard lock(state_->mutex);
  if (state_->windows.contains(options.label)) {
    return std::unexpected(fmt::format("a window with label `{}` already exists", options.label));
  }
  if (options.parent && !state_->windows.contains(*options.parent)) {
    return std::unexpected(fmt::format("parent window `{}` not found", *options.parent));
  }
  auto shared = std::make_shared<Window::Shared>();
  // The label and the fields below are copied first, because `options` is moved into the snapshot
  // at the end. The window's own mutex is not needed: no one else can reach the block yet.
  shared->label = options.label;
  WindowSnapshot& s = shared->state;
  s.size = clamp_size(options.size, options);
  // Centring uses the limited size, not the requested one.
  s.position = initial_position(options, state_->monitors, s.size);
  s.visible = options.visible;
  // A window created hidden never starts focused, even if the options ask for it.
  s.focused = options.visible && options.focused && options.focusable;
  s.decorations = options.decorations;
  s.always_on_top = options.always_on_top;
  s.title = options.title;
  s.options = std::move(options);
  state_->windows.emplace(shared->label, shared);
  return Window(std::move(shared), state_);
}

std::optional<Window> AppHandle::get_window(std::string_view label) const {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->windows.find(label);
  if (found == state_->windows.end()) {
    return std::nullopt;
  }
  return Window(found->second, state_);
}

// The list is fixed at the time of the call, but its handles share live state: a window may be
// destroyed later, and operations on its handle then fail.
std::vector<Window> AppHandle::windows() const {
  std::lock_guard lock(state_->mutex);
  std::vector<Window> out;
  for (const auto& [label, shared] : state_->windows) {
    out.emplace_back(shared, state_);
  }
  return out;
}

// Failures are ignored, so adding a label that already exists leaves the existing window as it is.
void AppHandle::add_window(std::string_view label) const {
  (void)create_window(WindowOptions{.label = std::string(label), .visible = false});
}

void AppHandle::remove_window(std::string_view label) const {
  // `get_window` has released the application's lock by the time `destroy` takes it.
  if (auto window = get_window(label)) {
    (void)window->destroy();
  }
}

std::expected<void, std::string> AppHandle::report_window_event(std::string_view label, WindowEvent event) const {
  // The label is resolved now, so an unknown one fails at once; the handler runs in the
  // main-thread job. Nothing here updates the snapshot: a reported Focused event does not by
  // itself change `focused`.
  const auto window = get_window(label);
  if (!window) {
    return std::unexpected(fmt::format("window `{}` not found", label));
  }
  return run_on_main_thread(
      [app = *this, window = *window, event = std::move(event)] { dispatch_window_event(app, window, event); });
}

bool AppHandle::has_window(std::string_view label) const { return get_window(label).has_value(); }

std::vector<std::string> AppHandle::window_labels() const {
  std::lock_guard lock(state_->mutex);
  std::vector<std::string> labels;
  for (const auto& [label, shared] : state_->windows) {
    labels.push_back(label);
  }
  return labels;
}

}  // namespace talvoro::framework
