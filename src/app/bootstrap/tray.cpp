/*
 * Builds the tray icon with its menu and turns clicks on them, and the Dock's reopen event, into
 * actions on the main window or a quit. Setup makes the items, then the menu, then the tray, and
 * stops at the first of these that fails, after logging it. Later the framework calls the
 * handlers, which keep no state of their own and work only through the app handle they are given.
 */
#include "app/bootstrap/tray.hpp"

#include <array>
#include <utility>
#include <vector>

#include "app/bootstrap/reliable_quit.hpp"
#include "app/bootstrap/tray_icon.hpp"
#include "app/tray_popup/restore_main_window.hpp"
#include "common/log.hpp"
#include "framework/context.hpp"
#include "framework/plugin.hpp"
#include "framework/png_image.hpp"

namespace talvoro::app::bootstrap {
namespace {

using framework::TrayMenuItem;

struct ItemSpec {
  std::string_view id;
  std::string_view text;
};

// Menu order. "quit" has to stay last, because setup_tray puts the separator before the last item:
// these five become six, with the separator fifth. A new id also needs a branch in on_menu_event,
// which ignores ids it does not know.
constexpr std::array<ItemSpec, 5> kItems{{
    {"show", "打开 TALVORO"},
    {"settings", "设置"},
    {"help", "帮助与反馈"},
    {"changelog", "版本说明"},
    {"quit", "退出 TALVORO"},
}};

void on_menu_event(const framework::AppHandle& app, const std::string& id) {
  if (id == "show") {
    if (auto restored = tray_popup::restore_main_window(app); !restored) {
      // The id as the menu layer prints it.
      common::log::write("[tray] 菜单动作 `MenuId(\"{}\")` 失败: {}", id, restored.error());
    }
  } else if (id == "settings" || id == "help" || id == "changelog") {
    // The menu id doubles as the section name in the event, so renaming one changes what the
    // listener receives.
    emit_settings_section(app, id);
  } else if (id == "quit") {
    request_reliable_quit(app);
  }
}

void on_icon_event(const framework::AppHandle& app, const framework::TrayIconEvent& event) {
  // Only the left button's release acts, so the press before it does not restore the window a
  // first time.
  if (event.kind != framework::TrayIconEvent::Kind::Click || event.button != framework::MouseButton::Left ||
      event.state != framework::MouseButtonState::Up) {
    return;
  }
  if (auto restored = tray_popup::restore_main_window(app); !restored) {
    common::log::write("[tray] 左键恢复主窗口失败: {}", restored.error());
  }
}

// The embedded icon; when it cannot be decoded, the context's default window icon (if any).
std::shared_ptr<const framework::RgbaImage> tray_icon(const framework::AppHandle& app,
                                                      std::span<const std::uint8_t> icon_png) {
  auto decoded = framework::decode_png_rgba(icon_png);
  if (decoded) {
    return std::make_shared<const framework::RgbaImage>(std::move(*decoded));
  }
  common::log::write("[tray] ⚠ tray-template.png 解码失败，回落 default_window_icon: {}", decoded.error());
  const auto context = app.context();
  // May be null; setup_tray then leaves the icon fields at their defaults and still creates the
  // tray.
  return context ? context->default_window_icon : nullptr;
}

class DockReopen final : public framework::Plugin {
 public:
  std::string_view name() const override { return kDockReopenPlugin; }
  void on_run_event(const framework::AppHandle& app, const framework::RunEvent& event) override {
    if (event.kind != framework::RunEvent::Kind::Reopen) {
      return;
    }
    if (auto restored = tray_popup::restore_main_window(app); !restored) {
      common::log::write("[dock] Reopen 恢复主窗口失败: {}", restored.error());
    }
  }
};

}  // namespace

std::optional<TrayMenuItem> make_item(const framework::AppHandle& app, std::string_view id, std::string_view text) {
  auto item = framework::make_menu_item(app, std::string(id), std::string(text));
  if (!item) {
    common::log::write("[tray] 创建菜单项 `{}` 失败: {}", id, item.error());
    return std::nullopt;
  }
  return std::move(*item);
}

void setup_tray(const framework::AppHandle& app) { setup_tray(app, embedded_tray_icon_png()); }

void setup_tray(const framework::AppHandle& app, std::span<const std::uint8_t> icon_png) {
  std::vector<TrayMenuItem> items;
  for (const ItemSpec& spec : kItems) {
    auto item = make_item(app, spec.id, spec.text);
    if (!item) {
      // One failed item gives up the whole tray rather than showing a partial menu; make_item has
      // already logged the reason.
      return;
    }
    items.push_back(std::move(*item));
  }
  // The separator goes before "quit".
  items.insert(items.end() - 1, framework::menu_separator());
  auto menu = framework::build_menu(app, std::move(items));
  if (!menu) {
    common::log::write("[tray] 构建菜单失败: {}", menu.error());
    return;
  }
  // The left click does not open the menu, because on_icon_event uses it to restore the main
  // window.
  framework::TrayOptions options{
      .id = std::string(kTrayId),
      .tooltip = "TALVORO",
      .menu = std::move(*menu),
      .show_menu_on_left_click = false,
      .on_menu_event = &on_menu_event,
      .on_icon_event = &on_icon_event,
  };
  if (const auto icon = tray_icon(app, icon_png)) {
    options.icon_rgba = icon->pixels;
    options.icon_width = icon->width;
    options.icon_height = icon->height;
  }
  if (auto created = app.create_tray(std::move(options)); !created) {
    common::log::write("[tray] ⚗ 托盘初始化失败: {}", created.error());
    return;
  }
  common::log::write("[tray] 系统托盘已初始化（macOS 原生菜单保持不变）");
}

void emit_settings_section(const framework::AppHandle& app, std::string_view section) {
  if (auto restored = tray_popup::restore_main_window(app); !restored) {
    common::log::write("[tray] 打开设置分组前恢复主窗口失败: {}", restored.error());
  }
  // Sent even when the restore above failed, so the section choice does not depend on the window
  // coming back.
  if (auto emitted = app.emit(kSettingsSectionEvent, std::string(section)); !emitted) {
    common::log::write("[tray] emit tray_open_settings_section({}) 失败: {}", section, emitted.error());
  }
}

// Independent of the tray: the reopen handler is registered even when setup_tray gave up early.
void setup_dock_reopen(const framework::AppHandle& app) {
  if (auto added = app.add_plugin(std::make_shared<DockReopen>()); !added) {
    common::log::write("[dock] Reopen 插件注册失败（点 Dock 找回主窗不可用）: {}", added.error());
  }
}

}  // namespace talvoro::app::bootstrap
