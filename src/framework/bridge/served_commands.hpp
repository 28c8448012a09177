#pragma once

// Page commands served by bridge clients: a page's call of a served name goes to the connection that
// serves it as a "command_call" notification and waits there for its "command_reply".

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "framework/page_call.hpp"

namespace talvoro::framework {

class BridgeConnection;

class ServedCommands {
 public:
  // Calls of `name` go to `connection` from now on (a later server of the name takes over).
  void serve(std::string name, const std::shared_ptr<BridgeConnection>& connection);
  // For the application's command chain: true when a connection serves `call.command` and took it.
  bool take(PageCall& call);
  // The reply the call `id` waits for, which the caller then sends; fails when no such call waits.
  std::expected<PageReply, std::string> waiting_reply(std::uint64_t id);
  // `connection` went away: it serves nothing more, and each call it was serving fails, since its
  // reply can no longer come.
  void forget(const std::shared_ptr<BridgeConnection>& connection);

 private:
  struct WaitingCall {
    std::weak_ptr<BridgeConnection> server;
    PageReply reply;
  };
  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<BridgeConnection>, std::less<>> served_;
  std::map<std::uint64_t, WaitingCall> waiting_;
  std::uint64_t next_call_ = 1;
};

}  // namespace talvoro::framework
