#pragma once

// The bridge's built-in operations, one handler each (see bridge_server.hpp for the wire forms), and
// the table that names them. Another layer adds its own with `BridgeServer::add_action`.

#include <functional>
#include <map>
#include <string>

#include "framework/bridge/bridge_call.hpp"

namespace talvoro::framework {

using BridgeOperationTable = std::map<std::string, BridgeOperation, std::less<>>;

// The one table of built-in operations.
BridgeOperationTable builtin_bridge_operations();

namespace bridge_operations {

// A page of a window, as that window's web view (page_operations.cpp).
void attach(const BridgeCall& call);
void detach(const BridgeCall& call);
void invoke(const BridgeCall& call);  // answered when the command replies
void listen(const BridgeCall& call);  // answered when the listen operation replies
void observe(const BridgeCall& call);
void serve_command(const BridgeCall& call);
void command_reply(const BridgeCall& call);

// The desktop's reports to the application (desktop_operations.cpp).
BridgeAnswer ping(const BridgeCall& call);
BridgeAnswer tray_menu(const BridgeCall& call);
BridgeAnswer tray_click(const BridgeCall& call);
BridgeAnswer reopen(const BridgeCall& call);
BridgeAnswer close_request(const BridgeCall& call);
BridgeAnswer drag(const BridgeCall& call);
BridgeAnswer deep_link(const BridgeCall& call);
BridgeAnswer shortcut(const BridgeCall& call);
BridgeAnswer dialog_answer(const BridgeCall& call);
BridgeAnswer screens(const BridgeCall& call);
BridgeAnswer fail_next(const BridgeCall& call);

// What the application shows (inspection_operations.cpp).
BridgeAnswer windows(const BridgeCall& call);
BridgeAnswer trays(const BridgeCall& call);
BridgeAnswer shortcuts(const BridgeCall& call);
BridgeAnswer dialogs(const BridgeCall& call);
BridgeAnswer asset(const BridgeCall& call);
BridgeAnswer opened_urls(const BridgeCall& call);
BridgeAnswer opened_files(const BridgeCall& call);

}  // namespace bridge_operations
}  // namespace talvoro::framework
