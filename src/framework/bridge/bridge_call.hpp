#pragma once

// What one bridge operation is handed: the request, the application, the connection it came on and
// the reply that answers it. Every operation, built in or added by another layer, is an entry of the
// server's one operation table (op name -> `BridgeOperation`).

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "framework/app_handle.hpp"

namespace talvoro::framework {

class BridgeConnection;
class ServedCommands;

using BridgeAnswer = std::expected<common::json::Json, std::string>;

// Answers one request: {"id", "ok": value} or {"id", "error": text}. Copyable and callable from any
// thread; only the first answer is sent, and an answer after its connection has ended goes nowhere.
// From its making until it has answered, or until no copy of it is left, its connection owes the
// answer (see `BridgeConnection::answer_owed`).
class BridgeReply {
 public:
  BridgeReply(const std::shared_ptr<BridgeConnection>& connection, common::json::Json id);
  void operator()(const BridgeAnswer& answer) const;

 private:
  struct Owed;
  std::shared_ptr<Owed> owed_;
};

struct BridgeCall {
  const common::json::Json& request;
  const AppHandle& app;
  const std::shared_ptr<BridgeConnection>& connection;
  ServedCommands& served_commands;
  BridgeReply reply;
};

// Runs on the connection's reader, one request at a time, and answers through `call.reply` (at once,
// or later from wherever the answer comes).
using BridgeOperation = std::function<void(const BridgeCall& call)>;

// The operation of a handler whose answer is ready when it returns.
BridgeOperation answered_now(std::function<BridgeAnswer(const BridgeCall& call)> handler);

// For handlers whose framework call answers with nothing but success or an error text.
BridgeAnswer done(const std::expected<void, std::string>& result);

// The registered plugin of type `P`, or "the {name} plugin is not registered".
std::string missing_plugin(std::string_view name);
template <typename P>
std::expected<std::shared_ptr<P>, std::string> plugin_of(const AppHandle& app, std::string_view name) {
  auto plugin = app.plugin<P>();
  if (!plugin) {
    return std::unexpected(missing_plugin(name));
  }
  return plugin;
}

}  // namespace talvoro::framework
