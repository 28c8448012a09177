/*
 * Ties each bridge request to one answer and keeps its connection's count of owed answers in step.
 * Copies of a reply share one `Owed`, which raises the count when made; the first answer, or the
 * end of the last copy, lowers it again. The connection is held weakly, so a pending reply does
 * not keep it alive.
 */
#include "framework/bridge/bridge_call.hpp"

#include <atomic>

#include <fmt/format.h>

#include "framework/bridge/bridge_connection.hpp"

namespace talvoro::framework {

using common::json::Json;

struct BridgeReply::Owed {
  Owed(const std::shared_ptr<BridgeConnection>& owing, Json request_id) : connection(owing), id(std::move(request_id)) {
    owing->answer_owed();
  }
  // The last copy of an unanswered reply is gone: no answer can come any more.
  ~Owed() {
    if (!answered.exchange(true)) {
      if (const auto owing = connection.lock()) {
        owing->answer_settled();
      }
    }
  }
  Owed(const Owed&) = delete;
  Owed& operator=(const Owed&) = delete;

  const std::weak_ptr<BridgeConnection> connection;
  const Json id;
  std::atomic<bool> answered = false;
};

BridgeReply::BridgeReply(const std::shared_ptr<BridgeConnection>& connection, Json id)
    : owed_(std::make_shared<Owed>(connection, std::move(id))) {}

void BridgeReply::operator()(const BridgeAnswer& answer) const {
  // The exchange lets one caller through even when several threads answer at once, and also keeps
  // the destructor from settling again.
  if (owed_->answered.exchange(true)) {
    return;
  }
  const auto connection = owed_->connection.lock();
  if (!connection) {
    return;
  }
  Json message{{"id", owed_->id}};
  if (answer) {
    message["ok"] = *answer;
  } else {
    message["error"] = answer.error();
  }
  // Queued before it is settled, so that a connection ending on its settling still sends it.
  connection->send(message);
  connection->answer_settled();
}

BridgeOperation answered_now(std::function<BridgeAnswer(const BridgeCall& call)> handler) {
  // The handler runs inside the operation, so a slow one holds up the connection's next request.
  return [handler = std::move(handler)](const BridgeCall& call) { call.reply(handler(call)); };
}

BridgeAnswer done(const std::expected<void, std::string>& result) {
  if (!result) {
    return std::unexpected(result.error());
  }
  // Success without a value goes out as "ok": null.
  return Json(nullptr);
}

std::string missing_plugin(std::string_view name) { return fmt::format("the {} plugin is not registered", name); }

}  // namespace talvoro::framework
