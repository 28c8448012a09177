/*
 * Answers a page's call to a built-in module. The entry function picks a handler by module name,
 * and the handler picks the action by operation name, reads its arguments and sends the outcome
 * through the reply object. Unknown operations and absent arguments become error replies, not a
 * false return: false means only that the module name is not built in. Page subscriptions live in
 * the shared app state and are changed under its mutex.
 */
#include "framework/framework_operations.hpp"

#include <array>

#include <fmt/format.h>

#include "framework/detail/app_state.hpp"

namespace talvoro::framework {
namespace {

using common::json::Json;

// Names listed here are claimed even when no handler exists for them: "tray" gets an error reply
// and is not offered to the plugins.
constexpr std::array<std::string_view, 9> kBuiltInModules{"event", "window", "webview", "app",      "menu",
                                                          "tray",  "image",  "resources", "path"};

// Success carries no value, so the page receives null; a failure passes its text on unchanged.
void reply_with(const PageReply& reply, const std::expected<void, std::string>& done) {
  if (done) {
    reply.ok(nullptr);
  } else {
    reply.error(done.error());
  }
}

// An absent key and a value of another type both give nullopt, so callers report the two cases
// alike. The number and boolean readers below follow the same rule, with no conversion between
// types: the text "5" is not taken as a number.
std::optional<std::string> text_arg(const Json& args, std::string_view key) {
  const auto found = args.find(key);
  if (found == args.end() || !found->is_string()) {
    return std::nullopt;
  }
  return found->get<std::string>();
}

std::optional<double> number_arg(const Json& args, std::string_view key) {
  const auto found = args.find(key);
  if (found == args.end() || !found->is_number()) {
    return std::nullopt;
  }
  return found->get<double>();
}

std::optional<bool> bool_arg(const Json& args, std::string_view key) {
  const auto found = args.find(key);
  if (found == args.end() || !found->is_boolean()) {
    return std::nullopt;
  }
  return found->get<bool>();
}

std::string missing(std::string_view operation, std::string_view key) {
  return fmt::format("{} needs the argument `{}`", operation, key);
}

// The event name is checked before the operation, so even an unknown operation without one is
// answered with the missing argument.
void handle_event(const AppHandle& app, std::string_view operation, const Json& args, const CallingWebview& caller,
                  const PageReply& reply) {
  const auto event = text_arg(args, "event");
  if (!event) {
    reply.error(missing(operation, "event"));
    return;
  }
  if (operation == "listen" || operation == "unlisten") {
    AppState& state = *app.state();
    // The map of pages and each page's `listened` names are shared state, so both the lookup and
    // the change happen under this lock.
    std::lock_guard lock(state.mutex);
    const auto page = state.pages.find(caller.page);
    // A page that is no longer in the map is passed over and still gets a success reply, as does
    // an unlisten for a name that was not listened to.
    if (page != state.pages.end()) {
      if (operation == "listen") {
        page->second->listened.insert(*event);
      } else if (auto found = page->second->listened.find(*event); found != page->second->listened.end()) {
        // Erasing through the iterator takes out a single entry, where erasing by name would take
        // out every equal one.
        page->second->listened.erase(found);
      }
    }
    reply.ok(nullptr);
    return;
  }
  // An emit without a payload is sent with null, so the payload is optional for the page.
  const Json payload = args.contains("payload") ? args["payload"] : Json(nullptr);
  if (operation == "emit") {
    reply_with(reply, app.emit(*event, payload));
  } else if (operation == "emit_to") {
    const auto target = text_arg(args, "target");
    if (!target) {
      reply.error(missing(operation, "target"));
      return;
    }
    reply_with(reply, app.emit_to(*target, *event, payload));
  } else {
    reply.error(fmt::format("event|{} is not available on this desktop", operation));
  }
}

Json monitor_json(const Monitor& monitor) {
  return Json{{"name", monitor.name},
              {"size", Json{{"width", monitor.width_px}, {"height", monitor.height_px}}},
              {"position", Json{{"x", monitor.position.x}, {"y", monitor.position.y}}},
              {"scaleFactor", monitor.scale_factor}};
}

void handle_window(const AppHandle& app, std::string_view operation, const Json& args, const CallingWebview& caller,
                   const PageReply& reply) {
  // Without a text label the operation applies to the window that the calling page is in; a label
  // lets a page act on another window.
  const std::string label = text_arg(args, "label").value_or(caller.window_label);
  const auto window = app.get_window(label);
  if (!window) {
    reply.error(fmt::format("window `{}` not found", label));
    return;
  }
  if (operation == "show") return reply_with(reply, window->show());
  if (operation == "hide") return reply_with(reply, window->hide());
  if (operation == "set_focus") return reply_with(reply, window->set_focus());
  if (operation == "minimize") return reply_with(reply, window->minimize());
  if (operation == "unminimize") return reply_with(reply, window->unminimize());
  if (operation == "maximize") return reply_with(reply, window->maximize());
  if (operation == "unmaximize") return reply_with(reply, window->unmaximize());
  if (operation == "close") return reply_with(reply, window->close());
  if (operation == "start_dragging") return reply_with(reply, {});
  // The current state decides the action: true leads to unmaximize, false to maximize. If the
  // state cannot be read, that error is the reply and the window is left as it is.
  if (operation == "toggle_maximize") {
    const auto maximized = window->is_maximized();
    return reply_with(reply, !maximized ? std::expected<void, std::string>(std::unexpected(maximized.error()))
                                        : (*maximized ? window->unmaximize() : window->maximize()));
  }
  if (operation == "is_maximized") {
    const auto maximized = window->is_maximized();
    maximized ? reply.ok(*maximized) : reply.error(maximized.error());
    return;
  }
  if (operation == "is_visible") {
    reply.ok(window->is_visible());
    return;
  }
  if (operation == "set_ignore_cursor_events") {
    const auto ignore = bool_arg(args, "ignore");
    return ignore ? reply_with(reply, window->set_ignore_cursor_events(*ignore))
                  : (void)reply.error(missing(operation, "ignore"));
  }
  // Both operations take a pair of numbers and differ only in the key names and the final call.
  // One absent number is enough to refuse: set_size with only a width replies "set_size needs the
  // argument `width, height`".
  if (operation == "set_position" || operation == "set_size") {
    const bool position = operation == "set_position";
    const auto a = number_arg(args, position ? "x" : "width");
    const auto b = number_arg(args, position ? "y" : "height");
    if (!a || !b) {
      reply.error(missing(operation, position ? "x, y" : "width, height"));
      return;
    }
    return reply_with(reply, position ? window->set_position({*a, *b}) : window->set_size({*a, *b}));
  }
  if (operation == "current_monitor") {
    const auto monitor = window->current_monitor();
    if (!monitor) {
      reply.error(monitor.error());
    } else {
      // The result has two layers: a failed query was answered above as an error, while a
      // successful query that found no monitor is answered with null.
      reply.ok(*monitor ? monitor_json(**monitor) : Json(nullptr));
    }
    return;
  }
  reply.error(fmt::format("window|{} is not available on this desktop", operation));
}

// Before a context exists the three identity texts are answered as empty strings, not as errors.
void handle_app(const AppHandle& app, std::string_view operation, const PageReply& reply) {
  const auto context = app.context();
  if (operation == "name") {
    reply.ok(context ? context->identity.product_name : "");
  } else if (operation == "version") {
    reply.ok(context ? context->identity.version : "");
  } else if (operation == "identifier") {
    reply.ok(context ? context->identity.identifier : "");
  } else {
    reply.error(fmt::format("app|{} is not available on this desktop", operation));
  }
}

}  // namespace

bool handle_framework_operation(const AppHandle& app, std::string_view module, std::string_view operation,
                                const Json& args, const CallingWebview& caller, const PageReply& reply) {
  if (std::ranges::find(kBuiltInModules, module) == kBuiltInModules.end()) {
    return false;
  }
  if (module == "event") {
    handle_event(app, operation, args, caller, reply);
  } else if (module == "window") {
    handle_window(app, operation, args, caller, reply);
  } else if (module == "app") {
    handle_app(app, operation, reply);
  } else {
    reply.error(fmt::format("{}|{} is not available on this desktop", module, operation));
  }
  // True means that the call was answered, with success or with an error, so the caller must not
  // pass it on to anyone else.
  return true;
}

}  // namespace talvoro::framework
