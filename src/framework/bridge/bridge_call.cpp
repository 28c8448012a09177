#include "framework/bridge/bridge_call.hpp"

#include <fmt/format.h>

#include "framework/bridge/bridge_connection.hpp"

namespace talvoro::framework {

using common::json::Json;

BridgeReply::BridgeReply(std::weak_ptr<BridgeConnection> connection, Json id)
    : connection_(std::move(connection)), id_(std::move(id)) {}

void BridgeReply::operator()(const BridgeAnswer& answer) const {
  const auto connection = connection_.lock();
  if (!connection) {
    return;
  }
  Json message{{"id", id_}};
  if (answer) {
    message["ok"] = *answer;
  } else {
    message["error"] = answer.error();
  }
  connection->send(message);
}

BridgeOperation answered_now(std::function<BridgeAnswer(const BridgeCall& call)> handler) {
  return [handler = std::move(handler)](const BridgeCall& call) { call.reply(handler(call)); };
}

BridgeAnswer done(const std::expected<void, std::string>& result) {
  if (!result) {
    return std::unexpected(result.error());
  }
  return Json(nullptr);
}

std::string missing_plugin(std::string_view name) { return fmt::format("the {} plugin is not registered", name); }

}  // namespace talvoro::framework
