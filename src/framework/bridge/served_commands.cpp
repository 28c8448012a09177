/*
 * Routes page calls of served names to the bridge connection registered for them and keeps each
 * page's reply until an answer comes. A call is filed under a fresh id and sent out, its reply is
 * handed out once for that id, and a departing connection fails what it still owes. One mutex
 * guards both maps and the counter, and it is released before anything is sent or answered.
 */
#include "framework/bridge/served_commands.hpp"

#include <vector>

#include <fmt/format.h>

#include "framework/bridge/bridge_connection.hpp"

namespace talvoro::framework {

using common::json::Json;

void ServedCommands::serve(std::string name, const std::shared_ptr<BridgeConnection>& connection) {
  std::lock_guard lock(mutex_);
  served_[std::move(name)] = connection;
}

bool ServedCommands::take(PageCall& call) {
  std::shared_ptr<BridgeConnection> server;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    const auto found = served_.find(call.command);
    // An expired connection counts as not serving; otherwise the strong pointer taken here keeps
    // it alive through the send.
    if (found == served_.end() || !(server = found->second.lock())) {
      return false;
    }
    id = next_call_++;
    // Filed before sending, since the client's answer may arrive on another thread at once.
    waiting_.emplace(id, WaitingCall{server, call.reply});
  }
  const auto* args = std::get_if<Json>(&call.arguments);
  server->send(Json{{"command_call", Json{{"call", id},
                                          {"name", call.command},
                                          {"window", call.caller.window_label},
                                          {"args", args ? *args : Json(nullptr)}}}});
  return true;
}

std::expected<PageReply, std::string> ServedCommands::waiting_reply(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  const auto found = waiting_.find(id);
  if (found == waiting_.end()) {
    return std::unexpected(fmt::format("no command call {} waits", id));
  }
  PageReply reply = found->second.reply;
  waiting_.erase(found);
  return reply;
}

void ServedCommands::forget(const std::shared_ptr<BridgeConnection>& connection) {
  std::vector<PageReply> orphaned;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(served_, [&](const auto& entry) { return entry.second.lock() == connection; });
    std::erase_if(waiting_, [&](const auto& entry) {
      const auto server = entry.second.server.lock();
      // Only calls of other living connections stay; those whose server has already expired fail
      // as well.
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

}  // namespace talvoro::framework
