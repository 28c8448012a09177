#pragma once

// The local bridge: lets black-box tests and people drive the running application over a Unix socket
// (mode 0600 in a folder of mode 0700; a peer of another uid is refused). It is off unless the program
// is started with an explicit option naming the socket.
//
// One JSON object per line. A request carries "op" and an optional "id", echoed in its answer
// {"id", "ok": value} or {"id", "error": text}. Notifications carry no id: "page_event" (an event a
// page listens to), "emission" (every event emitted, with its target, after "observe") and
// "command_call" (a page called a command this connection serves). The operations:
//
//   attach {window, origin: "bundle" | "dev" | <remote URL>}  -> {page}
//   detach {page}
//   invoke {page, command, args}                     -> the command's reply (answered when it comes)
//   listen {page, event}                             -> the page listens, as through "plugin:event|listen"
//   observe                                          -> every later emission is notified
//   serve_command {name}                             -> page calls of `name` the application does not
//                                                       handle come to this connection
//   command_reply {call, ok | error}                 -> answers such a call
//   tray_menu {tray, item}; tray_click {tray, kind, button, state}; reopen {has_visible_windows}
//   close_request {window}; drag {window, stage: enter|over|drop|leave, paths}
//   deep_link {urls}; shortcut {shortcut, state: pressed|released}
//   dialog_answer {dialog?, confirmed?, paths?}; screens {monitors: [{name, width, height, scale, x, y}]}
//   fail_next {operation?, error}
//   windows; trays; shortcuts; dialogs; opened_urls; ping
//   opened_files                                     -> {opened, revealed}: files the back end opened
//                                                       or showed in the file manager
//   asset {path}                                     -> the embedded file that answers the path
//                                                       {key, mime_type, bytes}
//
// Other layers add operations with `add_action`. Nothing of a payload is ever logged.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "framework/app_handle.hpp"
#include "framework/bridge/bridge_operations.hpp"
#include "framework/bridge/served_commands.hpp"
#include "framework/page_call.hpp"
#include "framework/unix_socket.hpp"

namespace talvoro::framework {

class BridgeServer {
 public:
  // An operation another layer adds: answered with its result when it returns.
  using Action = std::function<std::expected<common::json::Json, std::string>(const common::json::Json& request)>;

  // Listens on `socket_path` (its folder is created with mode 0700).
  static std::expected<std::unique_ptr<BridgeServer>, std::string> start(AppHandle app,
                                                                         const std::filesystem::path& socket_path);
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  // The operation `op` is `action` from now on (an entry of the same table as the built-in ones).
  void add_action(std::string op, Action action);
  // For the application's command chain: true when a connection serves `call.command` and took it.
  bool serve_command(PageCall& call);

 private:
  explicit BridgeServer(AppHandle app);
  void accept_loop();
  void serve(std::shared_ptr<BridgeConnection> connection);
  void handle(const std::shared_ptr<BridgeConnection>& connection, const common::json::Json& request);
  void forget(const std::shared_ptr<BridgeConnection>& connection);

  AppHandle app_;
  UnixListener listener_;
  std::thread accept_thread_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<UnixStream>> streams_;
  std::vector<std::thread> connection_threads_;
  BridgeOperationTable operations_;
  ServedCommands served_commands_;
};

}  // namespace talvoro::framework
