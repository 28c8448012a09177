#include "framework/bridge/bridge_connection.hpp"

namespace talvoro::framework {

void BridgeConnection::send(const common::json::Json& message) {
  std::lock_guard lock(write_mutex_);
  (void)stream_->write_line(common::json::dump(message));
}

}  // namespace talvoro::framework
