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

// The tray a request names; the main one when it names none.
std::expected<std::string, std::string> tray_of(const Json& request) {
  // The field read has two layers: a failed read is an error for the client, while a request
  // without the field gives an empty optional, which the default below then fills.
  auto tray = optional_text_field(request, "tray");
  if (!tray) {
    return std::unexpected(tray.error());
  }
  return tray->value_or("main-tray");
}

// Reads three optional words with the defaults `click`, `left` and `up`, so a request without them
// stands for a left button just released. For example, kind `double_click` with button `right`
// gives a right double click in state Up. An unknown word fails the request.
std::expected<TrayIconEvent, std::string> tray_event_of(const Json& request) {
  const auto kind_field = optional_text_field(request, "kind");
  const auto button_field = optional_text_field(request, "button");
  const auto state_field = optional_text_field(request, "state");
  // All three reads are checked before any value is used, because taking the value of a failed one
  // is undefined. The first failure in the order kind, button, state is the one reported.
  for (const auto* field : {&kind_field, &button_field, &state_field}) {
    if (!*field) {
      return std::unexpected(field->error());
    }
  }
  TrayIconEvent event;
  const std::string kind = kind_field->value_or("click");
  const std::string button = button_field->value_or("left");
  const std::string state = state_field->value_or("up");
  if (kind == "click") event.kind = TrayIconEvent::Kind::Click;
  else if (kind == "double_click") event.kind = TrayIconEvent::Kind::DoubleClick;
  else if (kind == "enter") event.kind = TrayIconEvent::Kind::Enter;
  else if (kind == "move") event.kind = TrayIconEvent::Kind::Move;
  else if (kind == "leave") event.kind = TrayIconEvent::Kind::Leave;
  else return std::unexpected(fmt::format("unknown tray event kind `{}`", kind));
  // Button and state are checked for `enter`, `move` and `leave` as well, so an unknown button
  // word fails the request whatever its kind.
  if (button == "left") event.button = MouseButton::Left;
  else if (button == "right") event.button = MouseButton::Right;
  else if (button == "middle") event.button = MouseButton::Middle;
  else return std::unexpected(fmt::format("unknown mouse button `{}`", button));
  if (state == "up") event.state = MouseButtonState::Up;
  else if (state == "down") event.state = MouseButtonState::Down;
  else return std::unexpected(fmt::format("unknown button state `{}`", state));
  return event;
}

// Turns a stage word into its window event. The paths are read before the stage is compared, so a
// failed read of them fails `over` and `leave` too, although those events carry no paths.
std::expected<WindowEvent, std::string> drag_event_of(const Json& request) {
  const auto stage = text_field(request, "stage");
  if (!stage) {
    return std::unexpected(stage.error());
  }
  auto paths = texts_field(request, "paths");
  if (!paths) {
    return std::unexpected(paths.error());
  }
  // Each move of the paths sits in a branch that returns at once, so no later comparison can see a
  // list already moved from.
  if (*stage == "enter") return WindowEvent{DragEnter{std::move(*paths)}};
  if (*stage == "over") return WindowEvent{DragOver{}};
  if (*stage == "drop") return WindowEvent{DragDrop{std::move(*paths)}};
  if (*stage == "leave") return WindowEvent{DragLeave{}};
  return std::unexpected(fmt::format("unknown drag stage `{}`", *stage));
}

}  // namespace

// Uses nothing of the call, so the answer does not depend on the application's windows, trays or
// plugins.
BridgeAnswer ping(const BridgeCall&) { return Json("pong"); }

BridgeAnswer tray_menu(const BridgeCall& call) {
  const auto tray = tray_of(call.request);
  if (!tray) {
    return std::unexpected(tray.error());
  }
  const auto item = text_field(call.request, "item");
  if (!item) {
    return std::unexpected(item.error());
  }
  // The item is passed on by the id in the request; whether the tray or the item exists is left to
  // the application, and its result becomes the answer.
  return done(call.app.report_tray_menu(*tray, *item));
}

BridgeAnswer tray_click(const BridgeCall& call) {
  const auto tray = tray_of(call.request);
  if (!tray) {
    return std::unexpected(tray.error());
  }
  const auto event = tray_event_of(call.request);
  if (!event) {
    return std::unexpected(event.error());
  }
  return done(call.app.report_tray_icon(*tray, *event));
}

// A request without the flag is reported as having no visible windows.
BridgeAnswer reopen(const BridgeCall& call) {
  const auto has_visible_windows = optional_flag_field(call.request, "has_visible_windows");
  if (!has_visible_windows) {
    return std::unexpected(has_visible_windows.error());
  }
  return done(call.app.report_run_event(RunEventReport{has_visible_windows->value_or(false)}));
}

BridgeAnswer close_request(const BridgeCall& call) {
  const auto label = text_field(call.request, "window");
  if (!label) {
    return std::unexpected(label.error());
  }
  // The window is looked up here because closing needs its handle, and an unknown label is refused
  // with its own text before anything is asked to close.
  const auto window = call.app.get_window(*label);
  if (!window) {
    return std::unexpected(fmt::format("window `{}` not found", *label));
  }
  return done(window->close());
}

// Unlike `close_request`, this needs no window handle: the label goes to the application with the
// event, and its result is the answer.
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
  // The plugin is looked up before the addresses are read, so an application without it answers
  // with that error whatever else the request holds.
  auto links = plugin_of<DeepLinks>(call.app, "deep-link");
  if (!links) {
    return std::unexpected(links.error());
  }
  auto urls = texts_field(call.request, "urls");
  if (!urls) {
    return std::unexpected(urls.error());
  }
  return done((*links)->open_urls(call.app, std::move(*urls)));
}

// Everything in the request is checked before `deliver` runs, so a bad state word or shortcut text
// triggers no handler.
BridgeAnswer shortcut(const BridgeCall& call) {
  auto shortcuts = plugin_of<GlobalShortcutPlugin>(call.app, "global-shortcut");
  if (!shortcuts) {
    return std::unexpected(shortcuts.error());
  }
  const auto text = text_field(call.request, "shortcut");
  if (!text) {
    return std::unexpected(text.error());
  }
  const auto state = optional_text_field(call.request, "state");
  if (!state) {
    return std::unexpected(state.error());
  }
  const std::string state_word = state->value_or("pressed");
  // The word must be checked here, since the choice made at delivery takes everything except
  // `released` as a press: without this test `up` would press the shortcut.
  if (state_word != "pressed" && state_word != "released") {
    return std::unexpected(fmt::format("unknown shortcut state `{}`", state_word));
  }
  const auto parsed = parse_shortcut(*text);
  if (!parsed) {
    return std::unexpected(parsed.error());
  }
  // A false result means nothing took the shortcut. The message is written from the parsed
  // shortcut, so its spelling can differ from that in the request.
  if (!(*shortcuts)->deliver(*parsed, state_word == "released" ? ShortcutState::Released : ShortcutState::Pressed)) {
    return std::unexpected("shortcut not registered: " + to_string(*parsed));
  }
  return Json(nullptr);
}

BridgeAnswer dialog_answer(const BridgeCall& call) {
  auto dialogs = plugin_of<Dialogs>(call.app, "dialog");
  if (!dialogs) {
    return std::unexpected(dialogs.error());
  }
  // The dialog number may be left out; the empty optional is then handed on to `answer`, which
  // settles what it means.
  const auto dialog = optional_number_field(call.request, "dialog");
  if (!dialog) {
    return std::unexpected(dialog.error());
  }
  const auto confirmed = optional_flag_field(call.request, "confirmed");
  if (!confirmed) {
    return std::unexpected(confirmed.error());
  }
  auto paths = texts_field(call.request, "paths");
  if (!paths) {
    return std::unexpected(paths.error());
  }
  // A missing `confirmed` counts as false, so a client has to send true explicitly to accept a
  // dialog.
  return done((*dialogs)->answer(*dialog, DialogAnswer{confirmed->value_or(false), std::move(*paths)}));
}

BridgeAnswer screens(const BridgeCall& call) {
  // The list is read whole before the application is touched, so a failed read leaves the earlier
  // monitors in place.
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
  auto operation = optional_text_field(call.request, "operation");
  if (!operation) {
    return std::unexpected(operation.error());
  }
  // Without `operation` the empty optional is passed on, and the injected failure then applies to
  // any operation; the error text is required, as it is what that operation will report.
  call.app.fail_next_operation(std::move(*operation), *error);
  return Json(nullptr);
}

}  // namespace talvoro::framework::bridge_operations
