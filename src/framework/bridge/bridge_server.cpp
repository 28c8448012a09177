#include "framework/bridge/bridge_server.hpp"

#include <malloc.h>

#include <chrono>

#include <fmt/format.h>

#include "common/log.hpp"
#include "framework/bridge/bridge_connection.hpp"
#include "framework/bridge/bridge_fields.hpp"

namespace talvoro::framework {

using common::json::Json;

std::string bridge_size_text(std::size_t bytes) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  return bytes % kMiB == 0 ? fmt::format("{} MiB", bytes / kMiB) : fmt::format("{} bytes", bytes);
}

BridgeServer::BridgeServer(AppHandle app, BridgeLimits limits)
    : app_(std::move(app)),
      limits_(limits),
      operations_(builtin_bridge_operations()),
      line_budget_(limits.reading_bytes) {}

std::expected<std::unique_ptr<BridgeServer>, std::string> BridgeServer::start(AppHandle app,
                                                                             const std::filesystem::path& socket_path,
                                                                             BridgeLimits limits) {
  if (limits.reading_bytes <= limits.line_bytes) {
    return std::unexpected(fmt::format("the bridge's room for request lines ({} bytes) is less than one line of the "
                                       "longest ({} bytes and its newline)",
                                       limits.reading_bytes, limits.line_bytes));
  }
  // A stop that comes meanwhile ends the check of a socket already there (a stopped program's).
  auto listener = UnixListener::bind(socket_path, std::chrono::steady_clock::now() + limits.in_use_wait,
                                     [&app] { return app.exit_asked(); });
  if (!listener) {
    return std::unexpected(listener.error());
  }
  // The blocks of a long line (the line, and what parsing it makes) are mapped on their own, so that
  // their memory goes back to the system once the line is handled. Left to itself, the allocator raises
  // its threshold for that past the first such block freed, and keeps the later ones' memory in the
  // arena of each connection's thread.
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(LineBudget::kUnsharedBytes));
  std::unique_ptr<BridgeServer> server(new BridgeServer(std::move(app), limits));
  server->server_ = std::make_unique<UnixServer>(
      std::move(*listener), "[bridge]",
      [raw = server.get()](const std::shared_ptr<UnixStream>& stream) { raw->serve(stream); });
  return server;
}

BridgeServer::~BridgeServer() {
  // One bound for every connection, from the stop's start; the readers drop their requests from now on.
  const auto drained_by = std::chrono::steady_clock::now() + limits_.stop_drain;
  stopping_ = true;
  {
    std::lock_guard lock(mutex_);
    stopped_by_ = drained_by;
    for (const auto& connection : connections_) {
      connection->hurry(drained_by);
    }
  }
  // A connection waiting for room to read its line further reads no more.
  line_budget_.stop();
  server_->stop();
}

void BridgeServer::add_action(std::string op, Action action) {
  std::lock_guard lock(mutex_);
  operations_[std::move(op)] = answered_now(
      [action = std::move(action)](const BridgeCall& call) { return action(call.request); });
}

bool BridgeServer::serve_command(PageCall& call) { return served_commands_.take(call); }

void BridgeServer::serve(const std::shared_ptr<UnixStream>& stream) {
  auto opened = BridgeConnection::open(stream, limits_.queued_bytes);
  if (!opened) {
    common::log::write("[bridge] ⚠ 无法为新连接创建写线程，连接已关闭: {}", opened.error());
    return;
  }
  const std::shared_ptr<BridgeConnection> connection = std::move(*opened);
  track(connection);
  while (true) {
    // Dropped at the end of the turn, once handled, with the room it took of the budget.
    auto line = stream->read_line(LineDeadline{.once_begun = limits_.line_time}, limits_.line_bytes, line_budget_);
    if (!line) {
      if (line.error().reason == ReadFailure::TimedOut) {
        common::log::write("[bridge] ⚠ 请求行 {} ms 内未读完，连接已关闭", limits_.line_time.count());
      } else if (line.error().reason == ReadFailure::TooLong) {
        // The client learns why, before the connection closes under the rest of its line.
        common::log::write("[bridge] ⚠ 请求行超过 {} 字节，连接已关闭", limits_.line_bytes);
        connection->send(Json{{"id", nullptr},
                              {"error", fmt::format("a request line is at most {}; this one is longer",
                                                    bridge_size_text(limits_.line_bytes))}});
      }
      break;
    }
    // A request read once the stop has begun, or once the bridge has ended the connection, is dropped:
    // what a client left queued in its socket neither stretches the stop nor runs after the bridge let
    // the client go. A client's own close ends nothing here: every request it sent before it still
    // runs, until the end of what it sent, and only the answers go nowhere.
    if (!*line || stopping_ || connection->ended()) {
      break;
    }
    auto request = common::json::parse_strict((*line)->text);
    if (!request || !request->is_object()) {
      connection->send(Json{{"error", request ? std::string("a request is one JSON object") : request.error()}});
      continue;
    }
    handle(connection, *request);
  }
  // The client sends nothing more, so it answers no command call it serves; the answers it is owed
  // still go out, through the pages it attached.
  served_commands_.forget(connection);
  connection->finish(limits_.line_time);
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
  // An operation of another layer may throw; its client gets the error, the connection goes on. (An
  // answer already sent stays the only one.)
  try {
    operation(BridgeCall{request, app_, connection, served_commands_, reply});
  } catch (const std::exception& error) {
    common::log::write("[bridge] ⚠ 操作 `{}` 抛出异常，已回复错误", *op);
    reply(std::unexpected(fmt::format("`{}` failed: {}", *op, error.what())));
  } catch (...) {
    common::log::write("[bridge] ⚠ 操作 `{}` 抛出异常，已回复错误", *op);
    reply(std::unexpected(fmt::format("`{}` failed", *op)));
  }
}

void BridgeServer::track(const std::shared_ptr<BridgeConnection>& connection) {
  std::lock_guard lock(mutex_);
  connections_.insert(connection);
  if (stopped_by_) {
    connection->hurry(*stopped_by_);
  }
}

void BridgeServer::forget(const std::shared_ptr<BridgeConnection>& connection) {
  for (PageId page : connection->pages) {
    app_.detach_page(page);
  }
  if (connection->observer) {
    app_.unlisten(*connection->observer);
  }
  std::lock_guard lock(mutex_);
  connections_.erase(connection);
}

}  // namespace talvoro::framework
