#pragma once

// The local bridge: lets black-box tests and people drive the running application over a Unix socket
// (mode 0600 in a folder only the user may change; a peer of another uid is refused). It is off unless
// the program is started with an explicit option naming the socket.
//
// Each connection is served on a thread of its own, which ends with it. Its answers and notifications
// wait in its own bounded queue for its own writer, so no emitter waits for a client: a client that
// lets more pile up than its limit, or takes longer than the line limit to finish a request line it
// has begun, is disconnected, and one whose line is longer than its limit is answered with an error
// naming the limit and then disconnected (see `BridgeLimits`). The long lines of all connections share
// one room, so however many clients send long lines at once their memory stays bounded; a line that
// finds no room waits unread, and short requests are served meanwhile. A client that ends its sending
// side still gets the answers to what it asked before the connection closes; one that closes fully is owed
// nothing more, but every request it sent before its close still runs. Once the server stops, or once
// it has disconnected a client, no request is run that was not read before. An operation that throws
// is answered with an error; none ends the process.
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
// Every operation is one entry of one table: the built-in ones are listed in operation_table.cpp
// (their handlers in page_, desktop_ and inspection_operations.cpp); other layers add theirs with
// `add_action`. Nothing of a payload is ever logged.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "common/json.hpp"
#include "framework/app_handle.hpp"
#include "framework/bridge/bridge_operations.hpp"
#include "framework/bridge/served_commands.hpp"
#include "framework/line_budget.hpp"
#include "framework/page_call.hpp"
#include "framework/unix_server.hpp"

namespace talvoro::framework {

// What one client may take of the bridge.
struct BridgeLimits {
  // Unsent messages of one connection; a client that lets more pile up is disconnected.
  std::size_t queued_bytes = std::size_t{4} << 20;
  // From the first byte of a request line to its end; a client that takes longer is disconnected.
  std::chrono::milliseconds line_time = std::chrono::seconds(5);
  // At the start, a listener already at the socket's path that takes no connection (a stopped program's,
  // its queue full) is waited for as long as a client gets for a line; then the socket counts as in use.
  std::chrono::milliseconds in_use_wait = line_time;
  // The longest request line: room for a copy of a few-megabyte image in Base64. A longer line is
  // answered {"id": null, "error": "a request line is at most <this limit>; this one is longer"}, the
  // limit as `bridge_size_text` gives it, and the connection closes. (Its answer, however long, fits the
  // queue when nothing else waits there.)
  std::size_t line_bytes = std::size_t{8} << 20;
  // What the long request lines of all connections take at once, while they are read and handled: a
  // line past `LineBudget::kUnsharedBytes` takes room for a whole `line_bytes` line (plus its newline)
  // and, when there is none, is read no further until another gives its room back; meanwhile its bytes
  // wait in its socket and its `line_time` does not run. At least one longest line.
  std::size_t reading_bytes = std::size_t{32} << 20;
  // When the server stops: how long a connection's answers, made or still owed, still have to go out.
  std::chrono::milliseconds stop_drain = std::chrono::milliseconds(500);
};

// A limit as a person reads it ("8 MiB"; bytes where it is no whole number of mebibytes): for the
// bridge's error texts and for what clients print of its limits.
std::string bridge_size_text(std::size_t bytes);

class BridgeServer {
 public:
  // An operation another layer adds: answered with its result when it returns.
  using Action = std::function<std::expected<common::json::Json, std::string>(const common::json::Json& request)>;

  // Listens on `socket_path` (see `ensure_private_folder` for its folder); one that answers there, or
  // takes no connection within `BridgeLimits::in_use_wait`, fails with "socket <path> is in use". An
  // exit of `app` asked meanwhile ends that wait ("the check of socket <path> stopped waiting").
  static std::expected<std::unique_ptr<BridgeServer>, std::string> start(AppHandle app,
                                                                         const std::filesystem::path& socket_path,
                                                                         BridgeLimits limits = {});
  // Ends every connection and waits for their threads.
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  // The operation `op` is `action` from now on (an entry of the same table as the built-in ones).
  void add_action(std::string op, Action action);
  // For the application's command chain: true when a connection serves `call.command` and took it.
  bool serve_command(PageCall& call);
  // What the request lines being read hold of `BridgeLimits::reading_bytes`, and how many wait for it.
  LineBudget::Usage line_room() const { return line_budget_.usage(); }

 private:
  BridgeServer(AppHandle app, BridgeLimits limits);
  void serve(const std::shared_ptr<UnixStream>& stream);
  void handle(const std::shared_ptr<BridgeConnection>& connection, const common::json::Json& request);
  // Counts the connection among those a stop hurries (at once when the stop has begun).
  void track(const std::shared_ptr<BridgeConnection>& connection);
  // The connection has ended: what it set up in the application goes, and it is counted no more.
  void forget(const std::shared_ptr<BridgeConnection>& connection);

  AppHandle app_;
  const BridgeLimits limits_;
  std::atomic<bool> stopping_ = false;  // read by the connections' readers, for each request line
  std::mutex mutex_;  // guards what follows, up to the served commands
  std::optional<std::chrono::steady_clock::time_point> stopped_by_;  // the stop's bound, once it has begun
  std::set<std::shared_ptr<BridgeConnection>> connections_;
  BridgeOperationTable operations_;
  ServedCommands served_commands_;
  LineBudget line_budget_;  // of `limits_.reading_bytes`
  std::unique_ptr<UnixServer> server_;  // last: its connections use everything above
};

}  // namespace talvoro::framework
