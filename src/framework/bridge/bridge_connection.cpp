#include "framework/bridge/bridge_connection.hpp"

#include <system_error>

#include "common/log.hpp"

namespace talvoro::framework {
namespace {

// A client's hang-up wakes no one waiting for its owed answers: it is looked for this often meanwhile.
constexpr std::chrono::milliseconds kHangUpCheck{100};

}  // namespace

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
    {
      std::lock_guard lock(mutex_);
      close_locked();
    }
    writer_.join();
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

void BridgeConnection::answer_owed() {
  std::lock_guard lock(mutex_);
  ++owed_answers_;
}

void BridgeConnection::answer_settled() {
  std::lock_guard lock(mutex_);
  if (owed_answers_ > 0 && --owed_answers_ == 0) {
    changed_.notify_all();
  }
}

void BridgeConnection::finish(std::chrono::milliseconds drain) {
  using Clock = std::chrono::steady_clock;
  {
    std::unique_lock lock(mutex_);
    // First the owed answers, without a bound unless hurried or the client is gone; then the queue's
    // drain, within `drain` (or the hurry's bound, when that comes first).
    std::optional<Clock::time_point> drained_by;
    while (true) {
      // A client that closed fully can get none of the answers it is still owed.
      if (!finishing_ && !closed_ && stream_->peer_gone()) {
        close_locked();
      }
      if (!finishing_ && (closed_ || owed_answers_ == 0)) {
        finishing_ = true;
        drained_by = Clock::now() + drain;
        changed_.notify_all();
      }
      if (writer_done_) {
        break;
      }
      std::optional<Clock::time_point> until = drained_by;
      if (hurried_until_ && (!until || *hurried_until_ < *until)) {
        until = hurried_until_;
      }
      Clock::time_point wake = Clock::now() + kHangUpCheck;
      if (until && (finishing_ || *until < wake)) {
        wake = *until;
      }
      if (changed_.wait_until(lock, wake) == std::cv_status::timeout && until && Clock::now() >= *until) {
        break;
      }
    }
    close_locked();
  }
  if (writer_.joinable()) {
    writer_.join();
  }
}

void BridgeConnection::hurry(std::chrono::steady_clock::time_point until) {
  std::lock_guard lock(mutex_);
  if (!hurried_until_ || until < *hurried_until_) {
    hurried_until_ = until;
  }
  changed_.notify_all();
}

bool BridgeConnection::ended() {
  std::lock_guard lock(mutex_);
  return ended_;
}

void BridgeConnection::close_locked() {
  if (!ended_) {
    ended_ = true;
    closed_ = true;
    queue_.clear();
    queued_bytes_ = 0;
    // Wakes the writer out of a write the client does not read, and the reader out of its wait.
    stream_->shutdown();
    changed_.notify_all();
  }
}

void BridgeConnection::lose_client_locked() {
  closed_ = true;
  queue_.clear();
  queued_bytes_ = 0;
  // The stream stays open for reading: what the client sent before it went is still in it.
  changed_.notify_all();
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
    if (!written && !closed_) {
      lose_client_locked();
    }
  }
  writer_done_ = true;
  changed_.notify_all();
}

}  // namespace talvoro::framework
