#include "framework/unix_server.hpp"

#include <unistd.h>

#include <system_error>

#include "common/log.hpp"

namespace talvoro::framework {

UnixServer::UnixServer(UnixListener listener, std::string area, Serve serve)
    : listener_(std::move(listener)), area_(std::move(area)), serve_(std::move(serve)) {
  accept_thread_ = std::thread([this] { accept_loop(); });
}

UnixServer::~UnixServer() { stop(); }

void UnixServer::stop() {
  listener_.stop();
  if (accept_thread_.joinable()) {
    accept_thread_.join();
  }
  std::unique_lock lock(mutex_);
  for (const auto& [id, stream] : open_) {
    stream->stop_reading();
  }
  all_ended_.wait(lock, [&] { return open_.empty(); });
}

void UnixServer::accept_loop() {
  while (true) {
    auto accepted = listener_.accept();
    if (!accepted || !*accepted) {
      if (!accepted) {
        common::log::write("{} ⚠ 停止接受连接: {}", area_, accepted.error());
      }
      return;
    }
    auto stream = std::make_shared<UnixStream>(std::move(**accepted));
    const auto peer = stream->peer_uid();
    if (!peer || *peer != ::geteuid()) {
      common::log::write("{} ⚠ 拒绝来自其他用户的连接", area_);
      continue;
    }
    start_connection(std::move(stream));
  }
}

void UnixServer::start_connection(std::shared_ptr<UnixStream> stream) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
    open_.emplace(id, stream);
  }
  try {
    // Detached: the thread reports its end itself, and `stop` waits for that report, so no finished
    // thread stays behind waiting to be joined.
    std::thread([this, id, stream] {
      serve_(stream);
      stream->shutdown();
      connection_ended(id);
    }).detach();
  } catch (const std::system_error& error) {
    common::log::write("{} ⚠ 无法为新连接创建线程，连接已关闭: {}", area_, error.what());
    connection_ended(id);
  }
}

void UnixServer::connection_ended(std::uint64_t id) {
  // Notified under the lock: once `stop` sees the last connection gone it may destroy this object,
  // and this thread touches nothing of it after the lock is released.
  std::lock_guard lock(mutex_);
  open_.erase(id);
  all_ended_.notify_all();
}

}  // namespace talvoro::framework
