/*
 * Records how the process was launched, then looks up the window "main" and either hides it and
 * deactivates the application, or shows and focuses it. A failed window call is logged and the
 * next step still runs.
 */
#include "platform/macos/launch/initial_visibility.hpp"

#include "common/log.hpp"
#include "platform/macos/launch/launched_at_login.hpp"

namespace talvoro::platform::macos::launch {

void apply_initial_main_window_visibility(const framework::AppHandle& app, HostDesktop& desktop,
                                          bool login_item_launch) {
  // Comes before the window lookup, so the answer is kept even when "main" does not exist.
  record_launched_at_login(login_item_launch);
  const auto main = app.get_window("main");
  if (!main) {
    common::log::line("[launch] 主窗口未创建，无法应用初始可见性");
    return;
  }
  if (login_item_launch) {
    if (auto hidden = main->hide(); !hidden) {
      common::log::write("[launch] 登录项启动时隐藏主窗口失败: {}", hidden.error());
    }
    desktop.deactivate_self();
    common::log::line("[launch] 检测到 macOS 登录项启动，主窗口保持隐藏");
    return;
  }
  if (auto shown = main->show(); !shown) {
    common::log::write("[launch] 普通启动时显示主窗口失败: {}", shown.error());
  }
  if (auto focused = main->set_focus(); !focused) {
    common::log::write("[launch] 普通启动时聚焦主窗口失败: {}", focused.error());
  }
}

}  // namespace talvoro::platform::macos::launch
