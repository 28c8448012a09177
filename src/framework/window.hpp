#pragma once

// Windows of the desktop framework, known by label. A `Window` is a cheap handle; every operation is
// thread-safe and answers with the framework's error text when it fails (the window is gone, or the
// desktop refused it). The headless backend keeps each window's state in memory, where the bridge and
// the tests read it back.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace talvoro::framework {

struct AppState;

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPosition&) const = default;
};

// One screen: its physical size and scale factor, and its top-left corner in logical points.
struct Monitor {
  std::string name;
  std::uint32_t width_px = 0;
  std::uint32_t height_px = 0;
  double scale_factor = 1.0;
  LogicalPosition position{};
  bool operator==(const Monitor&) const = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

// The desktop's own window object behind a framework window: its class and the panel settings the
// window system keeps for it. The framework's windows start as "FrameworkWindow".
struct NativeWindow {
  std::string window_class = "FrameworkWindow";
  std::uint64_t style_mask = 0;
  bool becomes_key_only_if_needed = false;
  bool hides_on_deactivate = false;
  bool operator==(const NativeWindow&) const = default;
};

enum class Theme { Light, Dark };

// What the window shows: a page of the embedded bundle (a path such as "capsule.html") or a remote
// address, whose page never gets the command bridge.
struct WindowUrl {
  enum class Kind { App, External };
  Kind kind = Kind::App;
  std::string value = "index.html";
  static WindowUrl app(std::string path) { return {Kind::App, std::move(path)}; }
  static WindowUrl external(std::string url) { return {Kind::External, std::move(url)}; }
  bool operator==(const WindowUrl&) const = default;
};

// The builder's options; what is not set keeps the framework's default.
struct WindowOptions {
  std::string label;
  WindowUrl url{};
  std::string title{};
  LogicalSize size{800, 600};
  std::optional<LogicalSize> min_size{};
  std::optional<LogicalSize> max_size{};
  std::optional<LogicalPosition> position{};  // none: centred on the primary screen
  bool visible = true;
  bool focused = true;
  bool focusable = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool accept_first_mouse = false;
  bool drag_drop_enabled = true;
  std::optional<Theme> theme{};
  std::optional<std::string> parent{};
};

// A window's state as the desktop shows it now.
struct WindowSnapshot {
  WindowOptions options;
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
  bool ignore_cursor_events = false;
  bool decorations = true;
  bool always_on_top = false;
  std::string title;
  LogicalPosition position{};  // the outer (frame) top-left corner
  LogicalSize size{};          // the inner (content) size
  NativeWindow native{};
  bool destroyed = false;
};

// The height of the title bar of a window with decorations, in logical points: its content starts
// this far below its frame's top edge.
inline constexpr double kTitleBarHeight = 28;

// Events the window-event handler receives, on the main thread.
struct CloseRequested {
  std::shared_ptr<bool> prevented = std::make_shared<bool>(false);
  void prevent_close() const { *prevented = true; }
};
struct DragEnter {
  std::vector<std::string> paths;
};
struct DragOver {};
struct DragDrop {
  std::vector<std::string> paths;
};
struct DragLeave {};
struct Focused {
  bool focused = false;
};
struct Destroyed {};
using WindowEvent = std::variant<CloseRequested, DragEnter, DragOver, DragDrop, DragLeave, Focused, Destroyed>;

class AppHandle;
class Window;

// Makes `parent` the parent window of the window `options` will build; fails when `parent` is gone.
std::expected<void, std::string> set_parent(WindowOptions& options, const Window& parent);

// Called on the main thread for every event of every window.
using WindowEventHandler = std::function<void(const AppHandle& app, const Window& window, const WindowEvent& event)>;

class Window {
 public:
  const std::string& label() const;
  WindowSnapshot snapshot() const;
  bool is_visible() const;

  std::expected<void, std::string> show() const;
  std::expected<void, std::string> hide() const;
  std::expected<void, std::string> set_focus() const;
  std::expected<void, std::string> minimize() const;
  std::expected<void, std::string> unminimize() const;
  std::expected<void, std::string> maximize() const;
  std::expected<void, std::string> unmaximize() const;
  std::expected<bool, std::string> is_maximized() const;
  // The window cannot be made smaller than its minimum size or larger than its maximum.
  std::expected<void, std::string> set_size(LogicalSize size) const;
  std::expected<void, std::string> set_position(LogicalPosition position) const;
  std::expected<void, std::string> set_always_on_top(bool on) const;
  std::expected<void, std::string> set_ignore_cursor_events(bool ignore) const;
  std::expected<void, std::string> set_decorations(bool on) const;
  std::expected<void, std::string> set_title(std::string title) const;
  std::expected<std::optional<Monitor>, std::string> current_monitor() const;
  // The scale factor of the window's monitor (1 without one), and its content size and content and
  // frame positions in physical pixels of that scale.
  std::expected<double, std::string> scale_factor() const;
  std::expected<PhysicalSize, std::string> inner_size() const;
  std::expected<PhysicalPosition, std::string> inner_position() const;
  std::expected<PhysicalPosition, std::string> outer_position() const;
  // Moves the frame's top-left corner to `position`, in physical pixels of the window's scale.
  std::expected<void, std::string> set_physical_position(PhysicalPosition position) const;
  // Loads another page or address in the window's web view; the pages attached to it go away.
  std::expected<void, std::string> navigate(WindowUrl url) const;
  // The desktop's window object; fails when the framework cannot hand it out.
  std::expected<NativeWindow, std::string> native_window() const;
  std::expected<void, std::string> set_native_window(NativeWindow native) const;
  // Asks to close: the window-event handler sees a close request and may keep the window open.
  std::expected<void, std::string> close() const;
  // Closes without asking.
  std::expected<void, std::string> destroy() const;

  struct Shared;
  Window(std::shared_ptr<Shared> shared, std::weak_ptr<AppState> app);
  std::shared_ptr<AppState> app_state() const { return app_.lock(); }

 private:
  template <typename Change>
  std::expected<void, std::string> change(std::string_view operation, Change change) const;
  // The frame's top-left corner, or the content's (below the title bar), in physical pixels.
  std::expected<PhysicalPosition, std::string> physical_corner(std::string_view operation, bool content) const;

  std::shared_ptr<Shared> shared_;
  std::weak_ptr<AppState> app_;
};

}  // namespace talvoro::framework
