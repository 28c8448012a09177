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
  LogicalPosition position{};
  LogicalSize size{};
  bool destroyed = false;
};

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
  // Asks to close: the window-event handler sees a close request and may keep the window open.
  std::expected<void, std::string> close() const;
  // Closes without asking.
  std::expected<void, std::string> destroy() const;

  struct Shared;
  Window(std::shared_ptr<Shared> shared, std::weak_ptr<AppState> app);

 private:
  template <typename Change>
  std::expected<void, std::string> change(std::string_view operation, Change change) const;

  std::shared_ptr<Shared> shared_;
  std::weak_ptr<AppState> app_;
};

}  // namespace talvoro::framework
