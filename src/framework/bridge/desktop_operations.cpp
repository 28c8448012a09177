// Operations of a client acting as the desktop: what a user does to the tray, the Dock, windows,
// links, shortcuts, dialogs and screens, reported to the application as the real desktop would.

#include <fmt/format.h>

#include "framework/bridge/bridge_fields.hpp"
#include "framework/bridge/bridge_operations.hpp"
#include "framework/global_shortcut/global_shortcut_plugin.hpp"
#include "framework/plugins/deep_link.hpp"
#include "framework/plugins/dialogs.hpp"

namespace talvoro::framework::bridge_operations {
namespace {

using common::json::Json;

std::string tray_of(const Json& request) { return request.value("tray", std::string("main-tray")); }

std::expected<TrayIconEvent, std::string> tray_event_of(const Json& request) {
  TrayIconEvent event;
  const std::string kind = request.value("kind", std::string("click"));
  const std::string button = request.value("button", std::string("left"));
  const std::string state = request.value("state", std::string("up"));
  if (kind == "click") event.kind = TrayIconEvent::Kind::Click;
  else if (kind == "double_click") event.kind = TrayIconEvent::Kind::DoubleClick;
  else if (kind == "enter") event.kind = TrayIconEvent::Kind::Enter;
  else if (kind == "move") event.kind = TrayIconEvent::Kind::Move;
  else if (kind == "leave") event.kind = TrayIconEvent::Kind::Leave;
  else return std::unexpected(fmt::format("unknown tray event kind `{}`", kind));
  if (button == "left") event.button = MouseButton::Left;
  else if (button == "right") event.button = MouseButton::Right;
  else if (button == "middle") event.button = MouseButton::Middle;
  else return std::unexpected(fmt::format("unknown mouse button `{}`", button));
  if (state == "up") event.state = MouseButtonState::Up;
  else if (state == "down") event.state = MouseButtonState::Down;
  else return std::unexpected(fmt::format("unknown button state `{}`", state));
  return event;
}

std::expected<WindowEvent, std::string> drag_event_of(const Json& request) {
  const auto stage = text_field(request, "stage");
  if (!stage) {
    return std::unexpected(stage.error());
  }
  auto paths = texts_field(request, "paths");
  if (*stage == "enter") return WindowEvent{DragEnter{std::move(paths)}};
  if (*stage == "over") return WindowEvent{DragOver{}};
  if (*stage == "drop") return WindowEvent{DragDrop{std::move(paths)}};
  if (*stage == "leave") return WindowEvent{DragLeave{}};
  return std::unexpected(fmt::format("unknown drag stage `{}`", *stage));
}

}  // namespace

BridgeAnswer ping(const BridgeCall&) { return Json("pong"); }

BridgeAnswer tray_menu(const BridgeCall& call) {
  const auto item = text_field(call.request, "item");
  if (!item) {
    return std::unexpected(item.error());
  }
  return done(call.app.report_tray_menu(tray_of(call.request), *item));
}

BridgeAnswer tray_click(const BridgeCall& call) {
  const auto event = tray_event_of(call.request);
  if (!event) {
    return std::unexpected(event.error());
  }
  return done(call.app.report_tray_icon(tray_of(call.request), *event));
}

BridgeAnswer reopen(const BridgeCall& call) {
  return done(call.app.report_run_event(RunEventReport{call.request.value("has_visible_windows", false)}));
}

BridgeAnswer close_request(const BridgeCall& call) {
  const auto label = text_field(call.request, "window");
  if (!label) {
    return std::unexpected(label.error());
  }
  const auto window = call.app.get_window(*label);
  if (!window) {
    return std::unexpected(fmt::format("window `{}` not found", *label));
  }
  return done(window->close());
}

BridgeAnswer drag(const BridgeCall& call) {
  const auto label = text_field(call.request, "window");
  if (!label) {
    return std::unexpected(label.error());
  }
  auto event = drag_event_of(call.request);
  if (!event) {
    return std::unexpected(event.error());
  }
  return done(call.app.report_window_event(*label, std::move(*event)));
}

BridgeAnswer deep_link(const BridgeCall& call) {
  auto links = plugin_of<DeepLinks>(call.app, "deep-link");
  if (!links) {
    return std::unexpected(links.error());
  }
  return done((*links)->open_urls(call.app, texts_field(call.request, "urls")));
}

BridgeAnswer shortcut(const BridgeCall& call) {
  auto shortcuts = plugin_of<GlobalShortcutPlugin>(call.app, "global-shortcut");
  if (!shortcuts) {
    return std::unexpected(shortcuts.error());
  }
  const auto text = text_field(call.request, "shortcut");
  if (!text) {
    return std::unexpected(text.error());
  }
  const auto parsed = parse_shortcut(*text);
  if (!parsed) {
    return std::unexpected(parsed.error());
  }
  const bool released = call.request.value("state", std::string("pressed")) == "released";
  if (!(*shortcuts)->deliver(*parsed, released ? ShortcutState::Released : ShortcutState::Pressed)) {
    return std::unexpected("shortcut not registered: " + to_string(*parsed));
  }
  return Json(nullptr);
}

BridgeAnswer dialog_answer(const BridgeCall& call) {
  auto dialogs = plugin_of<Dialogs>(call.app, "dialog");
  if (!dialogs) {
    return std::unexpected(dialogs.error());
  }
  std::optional<std::uint64_t> dialog;
  if (call.request.contains("dialog")) {
    const auto id = number_field(call.request, "dialog");
    if (!id) {
      return std::unexpected(id.error());
    }
    dialog = *id;
  }
  return done((*dialogs)->answer(
      dialog, DialogAnswer{call.request.value("confirmed", false), texts_field(call.request, "paths")}));
}

BridgeAnswer screens(const BridgeCall& call) {
  auto monitors = monitors_field(call.request, "monitors");
  if (!monitors) {
    return std::unexpected(monitors.error());
  }
  call.app.set_monitors(std::move(*monitors));
  return Json(nullptr);
}

BridgeAnswer fail_next(const BridgeCall& call) {
  const auto error = text_field(call.request, "error");
  if (!error) {
    return std::unexpected(error.error());
  }
  std::optional<std::string> operation;
  if (call.request.contains("operation")) {
    operation = call.request.value("operation", std::string());
  }
  call.app.fail_next_operation(std::move(operation), *error);
  return Json(nullptr);
}

}  // namespace talvoro::framework::bridge_operations
