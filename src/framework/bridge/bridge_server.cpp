#include "framework/bridge/bridge_server.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "common/log.hpp"
#include "framework/bridge/bridge_connection.hpp"
#include "framework/bridge/bridge_fields.hpp"

namespace talvoro::framework {

using common::json::Json;

BridgeServer::BridgeServer(AppHandle app) : app_(std::move(app)), operations_(builtin_bridge_operations()) {}

std::expected<std::unique_ptr<BridgeServer>, std::string> BridgeServer::start(AppHandle app,
                                                                             const std::filesystem::path& socket_path) {
  auto listener = UnixListener::bind(socket_path);
  if (!listener) {
    return std::unexpected(listener.error());
  }
  std::unique_ptr<BridgeServer> server(new BridgeServer(std::move(app)));
  server->listener_ = std::move(*listener);
  server->accept_thread_ = std::thread([raw = server.get()] { raw->accept_loop(); });
  return server;
}

BridgeServer::~BridgeServer() {
  listener_.stop();
  if (accept_thread_.joinable()) {
    accept_thread_.join();
  }
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    for (const auto& stream : streams_) {
      stream->shutdown();
    }
    threads = std::move(connection_threads_);
  }
  for (auto& thread : threads) {
    thread.join();
  }
}

void BridgeServer::add_action(std::string op, Action action) {
  std::lock_guard lock(mutex_);
  operations_[std::move(op)] = answered_now(
      [action = std::move(action)](const BridgeCall& call) { return action(call.request); });
}

bool BridgeServer::serve_command(PageCall& call) { return served_commands_.take(call); }

void BridgeServer::accept_loop() {
  while (true) {
    auto accepted = listener_.accept();
    if (!accepted || !*accepted) {
      return;
    }
    auto stream = std::make_shared<UnixStream>(std::move(**accepted));
    const auto peer = stream->peer_uid();
    if (!peer || *peer != ::geteuid()) {
      common::log::write("[bridge] ⚠ 拒绝来自其他用户的连接");
      continue;
    }
    std::lock_guard lock(mutex_);
    streams_.push_back(stream);
    connection_threads_.emplace_back(
        [this, connection = std::make_shared<BridgeConnection>(stream)] { serve(connection); });
  }
}

void BridgeServer::serve(std::shared_ptr<BridgeConnection> connection) {
  UnixStream& stream = connection->stream();
  while (true) {
    auto line = stream.read_line();
    if (!line || !*line) {
      break;
    }
    auto request = common::json::parse_strict(**line);
    if (!request || !request->is_object()) {
      connection->send(Json{{"error", request ? std::string("a request is one JSON object") : request.error()}});
      continue;
    }
    handle(connection, *request);
  }
  forget(connection);
}

void BridgeServer::handle(const std::shared_ptr<BridgeConnection>& connection, const Json& request) {
  const BridgeReply reply(connection, request.contains("id") ? request["id"] : Json(nullptr));
  const auto op = text_field(request, "op");
  if (!op) {
    return reply(std::unexpected(op.error()));
  }
  BridgeOperation operation;
  {
    std::lock_guard lock(mutex_);
    if (const auto found = operations_.find(*op); found != operations_.end()) {
      operation = found->second;
    }
  }
  if (!operation) {
    return reply(std::unexpected(fmt::format("unknown op `{}`", *op)));
  }
  operation(BridgeCall{request, app_, connection, served_commands_, reply});
}

void BridgeServer::forget(const std::shared_ptr<BridgeConnection>& connection) {
  for (PageId page : connection->pages) {
    app_.detach_page(page);
  }
  if (connection->observer) {
    app_.unlisten(*connection->observer);
  }
  served_commands_.forget(connection);
}

}  // namespace talvoro::framework
