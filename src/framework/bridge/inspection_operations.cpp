// Operations that read what the application shows: its windows, trays, shortcuts, waiting dialogs,
// opened addresses and embedded pages.

#include <array>

#include <fmt/format.h>

#include "framework/bridge/bridge_fields.hpp"
#include "framework/bridge/bridge_operations.hpp"
#include "framework/context.hpp"
#include "framework/global_shortcut/global_shortcut_plugin.hpp"
#include "framework/plugins/dialogs.hpp"
#include "framework/plugins/opener.hpp"

namespace talvoro::framework::bridge_operations {
namespace {

using common::json::Json;

Json window_json(const Window& window) {
  // One snapshot feeds all the state below, so that the values describe the same moment instead of
  // being read one by one while the window changes.
  const WindowSnapshot s = window.snapshot();
  // The keys are the same for every window: a missing parent or minimum size is written as null
  // rather than left out, so a client can read them without testing for the key.
  return Json{{"label", window.label()},
              {"url", s.options.url.value},
              {"external", s.options.url.kind == WindowUrl::Kind::External},
              {"title", s.title},
              {"visible", s.visible},
              {"focused", s.focused},
              {"minimized", s.minimized},
              {"maximized", s.maximized},
              {"decorations", s.decorations},
              {"always_on_top", s.always_on_top},
              {"ignore_cursor_events", s.ignore_cursor_events},
              {"transparent", s.options.transparent},
              {"shadow", s.options.shadow},
              {"resizable", s.options.resizable},
              {"accept_first_mouse", s.options.accept_first_mouse},
              {"parent", s.options.parent ? Json(*s.options.parent) : Json(nullptr)},
              {"window_class", s.native.window_class},
              {"style_mask", s.native.style_mask},
              {"position", Json{{"x", s.position.x}, {"y", s.position.y}}},
              {"size", Json{{"width", s.size.width}, {"height", s.size.height}}},
              {"min_size", s.options.min_size ? Json{{"width", s.options.min_size->width},
                                                     {"height", s.options.min_size->height}}
                                              : Json(nullptr)}};
}

// Keeps the menu in its own order, separators included, so a position in the array is a position
// in the menu.
Json tray_json(const TraySnapshot& tray) {
  Json menu = Json::array();
  for (const auto& item : tray.menu) {
    // A separator carries only the `separator` key, and an ordinary item lacks it, so a reader has
    // to test for that key before asking for `id` or `text`.
    menu.push_back(item.separator() ? Json{{"separator", true}}
                                    : Json{{"id", item.id}, {"text", item.text}, {"enabled", item.enabled}});
  }
  return Json{{"id", tray.id}, {"tooltip", tray.tooltip}, {"has_icon", tray.has_icon},
              {"menu", menu}, {"show_menu_on_left_click", tray.show_menu_on_left_click}};
}

}  // namespace

BridgeAnswer windows(const BridgeCall& call) {
  // The array starts out explicitly as one, so an application without windows answers `[]` and not
  // null.
  Json windows = Json::array();
  for (const auto& window : call.app.windows()) {
    windows.push_back(window_json(window));
  }
  return windows;
}

BridgeAnswer trays(const BridgeCall& call) {
  Json trays = Json::array();
  for (const auto& tray : call.app.trays()) {
    trays.push_back(tray_json(tray));
  }
  return trays;
}

BridgeAnswer shortcuts(const BridgeCall& call) {
  auto shortcuts = plugin_of<GlobalShortcutPlugin>(call.app, "global-shortcut");
  if (!shortcuts) {
    return std::unexpected(shortcuts.error());
  }
  Json registered = Json::array();
  for (const auto& shortcut : (*shortcuts)->registered()) {
    // Shortcuts are written with the same `to_string` that the `shortcut` operation uses in its
    // failure text, so the two can be compared directly.
    registered.push_back(to_string(shortcut));
  }
  return registered;
}

// Lists the dialogs still waiting, each with the number that `dialog_answer` takes to answer that
// one.
BridgeAnswer dialogs(const BridgeCall& call) {
  auto dialogs = plugin_of<Dialogs>(call.app, "dialog");
  if (!dialogs) {
    return std::unexpected(dialogs.error());
  }
  // Indexed by the numeric value of the request's kind, so the words must stand in the order of
  // the enumerators: value 2 reads `open`. A new kind needs its word here too, as the index is not
  // checked.
  static constexpr std::array<std::string_view, 4> kKinds{"message", "confirm", "open", "save"};
  Json pending = Json::array();
  for (const auto& dialog : (*dialogs)->pending()) {
    pending.push_back(Json{{"dialog", dialog.id},
                           {"kind", kKinds[static_cast<std::size_t>(dialog.request.kind)]},
                           {"title", dialog.request.title},
                           {"message", dialog.request.message},
                           {"default_name", dialog.request.default_name}});
  }
  return pending;
}

BridgeAnswer asset(const BridgeCall& call) {
  const auto path = text_field(call.request, "path");
  if (!path) {
    return std::unexpected(path.error());
  }
  const auto context = call.app.context();
  // The context may be empty, so it is tested before its asset table is reached.
  if (!context) {
    return std::unexpected(std::string("the application has no context"));
  }
  auto served = serve_asset(context->assets, *path);
  if (!served) {
    return std::unexpected(served.error());
  }
  // The result belongs to this function and is not used again, so the bytes are moved instead of
  // copied, which matters for large pages.
  return Json{{"key", served->key}, {"mime_type", served->mime_type}, {"bytes", std::move(served->bytes)}};
}

// A missing plugin is an error and not an empty list, so a client can tell it from an application
// that has opened nothing.
BridgeAnswer opened_urls(const BridgeCall& call) {
  auto opener = plugin_of<Opener>(call.app, "opener");
  if (!opener) {
    return std::unexpected(opener.error());
  }
  return Json((*opener)->opened());
}

BridgeAnswer opened_files(const BridgeCall& call) {
  auto opener = plugin_of<Opener>(call.app, "opener");
  if (!opener) {
    return std::unexpected(opener.error());
  }
  // Paths opened and paths merely revealed stay in separate lists, so a client can check which of
  // the two the application asked for.
  return Json{{"opened", (*opener)->opened_paths()}, {"revealed", (*opener)->revealed_paths()}};
}

}  // namespace talvoro::framework::bridge_operations
