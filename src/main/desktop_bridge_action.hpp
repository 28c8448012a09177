#pragma once

// The local bridge's "permissions" operation: the desktop's answers to the two permissions the program
// asks for, accessibility (posting keys, reading the focused element) and input monitoring (the key tap
// and the Fn listener), read and set on the process's desktop. Request: {"op": "permissions"} with
// optional "accessibility": true | false and "input_monitoring": "granted" | "denied" | "unknown";
// answer: both values after the change. A change takes effect where the program asks next (a key
// tap installed at start-up keeps running, as on the real system until the next start).

#include <memory>

#include "framework/bridge/bridge_server.hpp"
#include "platform/host/host_desktop.hpp"

namespace talvoro::main {

framework::BridgeServer::Action permissions_action(std::shared_ptr<platform::HostDesktop> desktop);

}  // namespace talvoro::main
