#include "framework/bridge/bridge_server.hpp"

#include <unistd.h>

#include <array>

#include <fmt/format.h>

#include "common/log.hpp"
#include "framework/context.hpp"
#include "framework/plugins/deep_link.hpp"
#include "framework/plugins/dialogs.hpp"
#include "framework/global_shortcut/global_shortcut_plugin.hpp"
#include "framework/plugins/opener.hpp"

namespace talvoro::framework {

using common::json::Json;

struct BridgeServer::Connection {
  UnixStream stream;
  std::mutex write_mutex;
  std::vector<PageId> pages;
  std::optional<ListenerId> observer;

  void send(const Json& message) {
    std::lock_guard lock(write_mutex);
    (void)stream.write_line(common::json::dump(message));
  }
};

namespace {

using Answer = std::expected<Json, std::string>;

std::expected<std::string, std::string> text_field(const Json& request, std::string_view key) {
  const auto found = request.find(key);
  if (found == request.end() || !found->is_string()) {
    return std::unexpected(fmt::format("`{}` must be a text", key));
  }
  return found->get<std::string>();
}

std::expected<std::uint64_t, std::string> number_field(const Json& request, std::string_view key) {
  const auto found = request.find(key);
  if (found == request.end() || !found->is_number_unsigned()) {
    return std::unexpected(fmt::format("`{}` must be a non-negative integer", key));
  }
  return found->get<std::uint64_t>();
}

std::vector<std::string> texts_field(const Json& request, std::string_view key) {
  std::vector<std::string> out;
  if (const auto found = request.find(key); found != request.end() && found->is_array()) {
    for (const auto& item : *found) {
      if (item.is_string()) {
        out.push_back(item.get<std::string>());
      }
    }
  }
  return out;
}

Json event_json(const EmittedEvent& event) {
  return Json{{"name", event.name}, {"target", event.target ? Json(*event.target) : Json(nullptr)},
              {"payload", event.payload}};
}

Json window_json(const Window& window) {
  const WindowSnapshot s = window.snapshot();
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
              {"position", Json{{"x", s.position.x}, {"y", s.position.y}}},
              {"size", Json{{"width", s.size.width}, {"height", s.size.height}}},
              {"min_size", s.options.min_size ? Json{{"width", s.options.min_size->width},
                                                     {"height", s.options.min_size->height}}
                                              : Json(nullptr)}};
}

PageOrigin origin_of(const std::string& text) {
  if (text == "bundle") {
    return PageOrigin{};
  }
  if (text == "dev") {
    return PageOrigin{PageOrigin::Kind::DevServer, ""};
  }
  return PageOrigin{PageOrigin::Kind::Remote, text};
}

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

template <typename P>
std::expected<std::shared_ptr<P>, std::string> plugin_of(const AppHandle& app, std::string_view name) {
  auto plugin = app.plugin<P>();
  if (!plugin) {
    return std::unexpected(fmt::format("the {} plugin is not registered", name));
  }
  return plugin;
}

Answer done(const std::expected<void, std::string>& result) {
  if (!result) {
    return std::unexpected(result.error());
  }
  return Json(nullptr);
}

}  // namespace

BridgeServer::BridgeServer(AppHandle app) : app_(std::move(app)) {}

std::expected<std::unique_ptr<BridgeServer>, std::string> BridgeServer::start(AppHandle app,
                                                                             const std::filesystem::path& socket_path) {
  auto listener = UnixListener::bind(socket_path);
  if (!listener) {
    return std::unexpected(listener.error());
  }
  std::unique_ptr<BridgeServer> server(new BridgeServer(std::move(app)));
  server->listener_ = std::move(*listener);
  server->accept_thread_ = std::thread([raw = server.get()] { raw->accept_loop(); });
  return server;
}

BridgeServer::~BridgeServer() {
  listener_.stop();
  if (accept_thread_.joinable()) {
    accept_thread_.join();
  }
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    for (const auto& connection : connections_) {
      connection->stream.shutdown();
    }
    threads = std::move(connection_threads_);
  }
  for (auto& thread : threads) {
    thread.join();
  }
}

void BridgeServer::add_action(std::string op, Action action) {
  std::lock_guard lock(mutex_);
  actions_[std::move(op)] = std::move(action);
}

void BridgeServer::accept_loop() {
  while (true) {
    auto accepted = listener_.accept();
    if (!accepted || !*accepted) {
      return;
    }
    auto connection = std::make_shared<Connection>();
    connection->stream = std::move(**accepted);
    const auto peer = connection->stream.peer_uid();
    if (!peer || *peer != ::geteuid()) {
      common::log::write("[bridge] ⚠ 拒绝来自其他用户的连接");
      continue;
    }
    std::lock_guard lock(mutex_);
    connections_.push_back(connection);
    connection_threads_.emplace_back([this, connection] { serve(connection); });
  }
}

void BridgeServer::serve(std::shared_ptr<Connection> connection) {
  while (true) {
    auto line = connection->stream.read_line();
    if (!line || !*line) {
      break;
    }
    auto request = common::json::parse_strict(**line);
    if (!request || !request->is_object()) {
      connection->send(Json{{"error", request ? std::string("a request is one JSON object") : request.error()}});
      continue;
    }
    handle(connection, *request);
  }
  forget(connection);
}

void BridgeServer::forget(const std::shared_ptr<Connection>& connection) {
  for (PageId page : connection->pages) {
    app_.detach_page(page);
  }
  if (connection->observer) {
    app_.unlisten(*connection->observer);
  }
  std::vector<PageReply> orphaned;
  {
    std::lock_guard lock(mutex_);
    std::erase(connections_, connection);
    std::erase_if(served_commands_, [&](const auto& entry) { return entry.second.lock() == connection; });
    std::erase_if(waiting_calls_, [&](const auto& entry) {
      const auto server = entry.second.server.lock();
      if (server && server != connection) {
        return false;
      }
      orphaned.push_back(entry.second.reply);
      return true;
    });
  }
  // A page never waits for a reply that can no longer come.
  for (const auto& reply : orphaned) {
    reply.error("the client serving this command went away");
  }
}

bool BridgeServer::serve_command(PageCall& call) {
  std::shared_ptr<Connection> server;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    const auto found = served_commands_.find(call.command);
    if (found == served_commands_.end() || !(server = found->second.lock())) {
      return false;
    }
    id = next_call_++;
    waiting_calls_.emplace(id, WaitingCall{server, call.reply});
  }
  const auto* args = std::get_if<Json>(&call.arguments);
  server->send(Json{{"command_call", Json{{"call", id},
                                          {"name", call.command},
                                          {"window", call.caller.window_label},
                                          {"args", args ? *args : Json(nullptr)}}}});
  return true;
}

void BridgeServer::handle(const std::shared_ptr<Connection>& connection, const Json& request) {
  const Json id = request.contains("id") ? request["id"] : Json(nullptr);
  const auto answer = [connection, id](const Answer& result) {
    Json message{{"id", id}};
    if (result) {
      message["ok"] = *result;
    } else {
      message["error"] = result.error();
    }
    connection->send(message);
  };
  const auto op = text_field(request, "op");
  if (!op) {
    answer(std::unexpected(op.error()));
    return;
  }

  if (*op == "attach") {
    const auto window = text_field(request, "window");
    if (!window) return answer(std::unexpected(window.error()));
    const auto page = app_.attach_page(*window, origin_of(request.value("origin", std::string("bundle"))),
                                       [weak = std::weak_ptr<Connection>(connection)](const EmittedEvent& event) {
                                         if (auto alive = weak.lock()) {
                                           alive->send(Json{{"page_event", event_json(event)}});
                                         }
                                       });
    if (!page) return answer(std::unexpected(page.error()));
    connection->pages.push_back(*page);
    return answer(Json{{"page", *page}});
  }
  if (*op == "detach") {
    const auto page = number_field(request, "page");
    if (!page) return answer(std::unexpected(page.error()));
    app_.detach_page(*page);
    std::erase(connection->pages, *page);
    return answer(Json(nullptr));
  }
  if (*op == "invoke" || *op == "listen") {
    const auto page = number_field(request, "page");
    if (!page) return answer(std::unexpected(page.error()));
    std::string command;
    Json args;
    if (*op == "listen") {
      const auto event = text_field(request, "event");
      if (!event) return answer(std::unexpected(event.error()));
      command = "plugin:event|listen";
      args = Json{{"event", *event}};
    } else {
      const auto name = text_field(request, "command");
      if (!name) return answer(std::unexpected(name.error()));
      command = *name;
      args = request.contains("args") ? request["args"] : Json::object();
    }
    const PageReply reply([answer](PageReplyValue value) { answer(value); });
    if (auto posted = app_.invoke_from_page(*page, command, std::move(args), reply); !posted) {
      reply.error(posted.error());
    }
    return;
  }
  if (*op == "observe") {
    if (!connection->observer) {
      connection->observer = app_.listen([weak = std::weak_ptr<Connection>(connection)](const EmittedEvent& event) {
        if (auto alive = weak.lock()) {
          alive->send(Json{{"emission", event_json(event)}});
        }
      });
    }
    return answer(Json(nullptr));
  }
  if (*op == "serve_command") {
    const auto name = text_field(request, "name");
    if (!name) return answer(std::unexpected(name.error()));
    std::lock_guard lock(mutex_);
    served_commands_[*name] = connection;
    return answer(Json(nullptr));
  }
  if (*op == "command_reply") {
    const auto call = number_field(request, "call");
    if (!call) return answer(std::unexpected(call.error()));
    PageReply reply;
    {
      std::lock_guard lock(mutex_);
      const auto found = waiting_calls_.find(*call);
      if (found == waiting_calls_.end()) {
        return answer(std::unexpected(fmt::format("no command call {} waits", *call)));
      }
      reply = found->second.reply;
      waiting_calls_.erase(found);
    }
    if (request.contains("error")) {
      reply.error(request["error"].is_string() ? request["error"].get<std::string>() : common::json::dump(request["error"]));
    } else {
      reply.ok(request.contains("ok") ? request["ok"] : Json(nullptr));
    }
    return answer(Json(nullptr));
  }
  Action extra;
  {
    std::lock_guard lock(mutex_);
    if (const auto found = actions_.find(*op); found != actions_.end()) {
      extra = found->second;
    }
  }
  answer(extra ? extra(request) : desktop_action(*op, request));
}

Answer BridgeServer::desktop_action(std::string_view op, const Json& request) {
  if (op == "ping") {
    return Json("pong");
  }
  if (op == "tray_menu" || op == "tray_click") {
    const std::string tray = request.value("tray", std::string("main-tray"));
    if (op == "tray_menu") {
      const auto item = text_field(request, "item");
      if (!item) return std::unexpected(item.error());
      return done(app_.report_tray_menu(tray, *item));
    }
    const auto event = tray_event_of(request);
    if (!event) return std::unexpected(event.error());
    return done(app_.report_tray_icon(tray, *event));
  }
  if (op == "reopen") {
    return done(app_.report_run_event(RunEventReport{request.value("has_visible_windows", false)}));
  }
  if (op == "close_request" || op == "drag") {
    const auto label = text_field(request, "window");
    if (!label) return std::unexpected(label.error());
    if (op == "drag") {
      auto event = drag_event_of(request);
      if (!event) return std::unexpected(event.error());
      return done(app_.report_window_event(*label, std::move(*event)));
    }
    const auto window = app_.get_window(*label);
    if (!window) return std::unexpected(fmt::format("window `{}` not found", *label));
    return done(window->close());
  }
  if (op == "deep_link") {
    auto links = plugin_of<DeepLinks>(app_, "deep-link");
    if (!links) return std::unexpected(links.error());
    return done((*links)->open_urls(app_, texts_field(request, "urls")));
  }
  if (op == "shortcut") {
    auto shortcuts = plugin_of<GlobalShortcutPlugin>(app_, "global-shortcut");
    if (!shortcuts) return std::unexpected(shortcuts.error());
    const auto text = text_field(request, "shortcut");
    if (!text) return std::unexpected(text.error());
    const auto shortcut = parse_shortcut(*text);
    if (!shortcut) return std::unexpected(shortcut.error());
    const bool released = request.value("state", std::string("pressed")) == "released";
    if (!(*shortcuts)->deliver(*shortcut, released ? ShortcutState::Released : ShortcutState::Pressed)) {
      return std::unexpected("shortcut not registered: " + to_string(*shortcut));
    }
    return Json(nullptr);
  }
  if (op == "dialog_answer") {
    auto dialogs = plugin_of<Dialogs>(app_, "dialog");
    if (!dialogs) return std::unexpected(dialogs.error());
    std::optional<std::uint64_t> dialog;
    if (request.contains("dialog")) {
      const auto id = number_field(request, "dialog");
      if (!id) return std::unexpected(id.error());
      dialog = *id;
    }
    return done((*dialogs)->answer(dialog, DialogAnswer{request.value("confirmed", false), texts_field(request, "paths")}));
  }
  if (op == "screens") {
    std::vector<Monitor> monitors;
    for (const auto& screen : request.value("monitors", Json::array())) {
      monitors.push_back(Monitor{screen.value("name", std::string()), screen.value("width", 0u),
                                 screen.value("height", 0u), screen.value("scale", 1.0),
                                 LogicalPosition{screen.value("x", 0.0), screen.value("y", 0.0)}});
    }
    app_.set_monitors(std::move(monitors));
    return Json(nullptr);
  }
  if (op == "fail_next") {
    const auto error = text_field(request, "error");
    if (!error) return std::unexpected(error.error());
    std::optional<std::string> operation;
    if (request.contains("operation")) {
      operation = request.value("operation", std::string());
    }
    app_.fail_next_operation(std::move(operation), *error);
    return Json(nullptr);
  }
  if (op == "windows") {
    Json windows = Json::array();
    for (const auto& window : app_.windows()) {
      windows.push_back(window_json(window));
    }
    return windows;
  }
  if (op == "trays") {
    Json trays = Json::array();
    for (const auto& tray : app_.trays()) {
      Json menu = Json::array();
      for (const auto& item : tray.menu) {
        menu.push_back(item.separator() ? Json{{"separator", true}}
                                        : Json{{"id", item.id}, {"text", item.text}, {"enabled", item.enabled}});
      }
      trays.push_back(Json{{"id", tray.id}, {"tooltip", tray.tooltip}, {"has_icon", tray.has_icon},
                           {"menu", menu}, {"show_menu_on_left_click", tray.show_menu_on_left_click}});
    }
    return trays;
  }
  if (op == "shortcuts") {
    auto shortcuts = plugin_of<GlobalShortcutPlugin>(app_, "global-shortcut");
    if (!shortcuts) return std::unexpected(shortcuts.error());
    Json registered = Json::array();
    for (const auto& shortcut : (*shortcuts)->registered()) {
      registered.push_back(to_string(shortcut));
    }
    return registered;
  }
  if (op == "dialogs") {
    auto dialogs = plugin_of<Dialogs>(app_, "dialog");
    if (!dialogs) return std::unexpected(dialogs.error());
    Json pending = Json::array();
    for (const auto& dialog : (*dialogs)->pending()) {
      static constexpr std::array<std::string_view, 4> kKinds{"message", "confirm", "open", "save"};
      pending.push_back(Json{{"dialog", dialog.id}, {"kind", kKinds[static_cast<std::size_t>(dialog.request.kind)]},
                             {"title", dialog.request.title}, {"message", dialog.request.message}});
    }
    return pending;
  }
  if (op == "asset") {
    const auto path = text_field(request, "path");
    if (!path) return std::unexpected(path.error());
    const auto context = app_.context();
    if (!context) return std::unexpected(std::string("the application has no context"));
    auto served = serve_asset(context->assets, *path);
    if (!served) return std::unexpected(served.error());
    return Json{{"key", served->key}, {"mime_type", served->mime_type}, {"bytes", std::move(served->bytes)}};
  }
  if (op == "opened_urls") {
    auto opener = plugin_of<Opener>(app_, "opener");
    if (!opener) return std::unexpected(opener.error());
    return Json((*opener)->opened());
  }
  return std::unexpected(fmt::format("unknown op `{}`", op));
}

}  // namespace talvoro::framework
