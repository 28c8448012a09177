/*
 * Changes a window's native record and hands it back through a single set_native_window call. The
 * checks for thread, window and class size all come before the first change, so a refusal there
 * leaves the window as it was.
 */
#include "platform/macos/panel/panel.hpp"

#include <string>

#include "common/log.hpp"

namespace talvoro::platform::panel {

bool make_nonactivating_panel(const framework::AppHandle& app, const framework::Window& window,
                              const HostDesktop& desktop) {
  const std::string label = window.label();
  if (!app.is_main_thread()) {
    common::log::write("[macos_panel] 非主线程调用，跳过面板化: {}", label);
    return false;
  }
  auto native = window.native_window();
  if (!native) {
    common::log::write("[macos_panel] 取 NSWindow 失败，保持普通窗口: {}", label);
    return false;
  }
  const auto panel_size = desktop.class_instance_size("NSPanel");
  const auto window_size = desktop.class_instance_size(native->window_class);
  // A class whose size is unknown is refused like a mismatch, and the sizes are compared only when
  // both exist.
  if (!panel_size || !window_size || *panel_size != *window_size) {
    common::log::write("[macos_panel] NSPanel 与现有窗口类实例大小不等，跳过面板化: {}", label);
    return false;
  }
  native->window_class = "NSPanel";
  // Adds the bit and keeps the other style bits.
  native->style_mask |= kNonactivatingPanelMask;
  native->becomes_key_only_if_needed = true;
  native->hides_on_deactivate = false;
  if (!window.set_native_window(*native)) {
    common::log::write("[macos_panel] 取 NSWindow 失败，保持普通窗口: {}", label);
    return false;
  }
  common::log::write("[macos_panel] 浮窗已面板化（非激活）: {}", label);
  return true;
}

}  // namespace talvoro::platform::panel
