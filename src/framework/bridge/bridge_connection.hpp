#pragma once

// One client of the local bridge: where its answers and notifications go, and what it has set up in
// the application (the pages it attached, its observer), undone when it goes away.

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/json.hpp"
#include "framework/app_handle.hpp"
#include "framework/unix_socket.hpp"

namespace talvoro::framework {

class BridgeConnection {
 public:
  explicit BridgeConnection(std::shared_ptr<UnixStream> stream) : stream_(std::move(stream)) {}

  // Writes one message line; from any thread.
  void send(const common::json::Json& message);
  UnixStream& stream() { return *stream_; }

  // Touched only by the operations, which run on the connection's own reader.
  std::vector<PageId> pages;
  std::optional<ListenerId> observer;

 private:
  std::shared_ptr<UnixStream> stream_;
  std::mutex write_mutex_;
};

}  // namespace talvoro::framework
