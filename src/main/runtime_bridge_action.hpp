#pragma once

// The local bridge's "runtime_command" operation: posts a trigger command to the runtime queue as the
// key tap and the global shortcuts do (a non-blocking send), so that black-box tests and people can
// drive a dictation without a keyboard; and the commands the result card's page posts (insert the
// waiting text, dismiss it, replace the selection, the card's ready and closed), so that a card can be
// followed up without its page. Request: {"op": "runtime_command", "command": <label>} with a label of
// `core::user` ("user.main_key_down", "user.role_capture_start" with "intent": "speak" | "ask" |
// "translate", "user.replace_selection" with "task_id", …) or "internal.result_card_ready" /
// "internal.result_card_closed"; answer: the label posted.

#include <memory>
#include <mutex>
#include <optional>

#include "core/runtime_vocabulary/command_queue.hpp"
#include "framework/bridge/bridge_server.hpp"

namespace talvoro::main {

// The runtime's sender once the start-up has made it; shared by the setup hook and the bridge.
class RuntimeCommandPort {
 public:
  void open(core::RuntimeCommandSender sender);
  std::optional<core::RuntimeCommandSender> sender() const;

 private:
  mutable std::mutex mutex_;
  std::optional<core::RuntimeCommandSender> sender_;
};

framework::BridgeServer::Action runtime_command_action(std::shared_ptr<const RuntimeCommandPort> port);

}  // namespace talvoro::main
