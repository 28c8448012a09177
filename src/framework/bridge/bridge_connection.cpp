#include "framework/bridge/bridge_connection.hpp"

#include <system_error>

#include "common/log.hpp"

namespace talvoro::framework {

std::expected<std::shared_ptr<BridgeConnection>, std::string> BridgeConnection::open(
    std::shared_ptr<UnixStream> stream, std::size_t queue_limit) {
  std::shared_ptr<BridgeConnection> connection(new BridgeConnection(std::move(stream), queue_limit));
  try {
    connection->writer_ = std::thread([raw = connection.get()] { raw->write_queued(); });
  } catch (const std::system_error& error) {
    return std::unexpected(std::string(error.what()));
  }
  return connection;
}

BridgeConnection::BridgeConnection(std::shared_ptr<UnixStream> stream, std::size_t queue_limit)
    : stream_(std::move(stream)), queue_limit_(queue_limit) {}

BridgeConnection::~BridgeConnection() {
  if (writer_.joinable()) {
    finish(std::chrono::milliseconds(0));
  }
}

void BridgeConnection::send(const common::json::Json& message) {
  std::string line = common::json::dump(message);
  std::lock_guard lock(mutex_);
  if (closed_ || finishing_) {
    return;
  }
  if (!queue_.empty() && queued_bytes_ + line.size() > queue_limit_) {
    common::log::write("[bridge] ⚠ 客户端未及时读取，发送队列超过 {} 字节，连接已关闭", queue_limit_);
    close_locked();
    return;
  }
  queued_bytes_ += line.size();
  queue_.push_back(std::move(line));
  changed_.notify_all();
}

void BridgeConnection::finish(std::chrono::milliseconds drain) {
  {
    std::unique_lock lock(mutex_);
    finishing_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, drain, [&] { return writer_done_; });
    close_locked();
  }
  if (writer_.joinable()) {
    writer_.join();
  }
}

void BridgeConnection::close_locked() {
  if (!closed_) {
    closed_ = true;
    queue_.clear();
    queued_bytes_ = 0;
    // Wakes the writer out of a write the client does not read, and the reader out of its wait.
    stream_->shutdown();
    changed_.notify_all();
  }
}

void BridgeConnection::write_queued() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return closed_ || finishing_ || !queue_.empty(); });
    if (closed_ || queue_.empty()) {
      break;
    }
    std::string line = std::move(queue_.front());
    queue_.pop_front();
    queued_bytes_ -= line.size();
    lock.unlock();
    const auto written = stream_->write_line(line);
    lock.lock();
    if (!written) {
      close_locked();
    }
  }
  writer_done_ = true;
  changed_.notify_all();
}

}  // namespace talvoro::framework
