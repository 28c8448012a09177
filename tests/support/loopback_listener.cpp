#include "support/loopback_listener.hpp"

#include <sys/socket.h>

#include <utility>

namespace talvoro::testing {
using boost::asio::ip::tcp;

LoopbackListener::LoopbackListener(Serve serve) : serve_(std::move(serve)), acceptor_(io_) {
  const tcp::endpoint loopback(boost::asio::ip::make_address("127.0.0.1"), 0);
  acceptor_.open(loopback.protocol());
  acceptor_.bind(loopback);
  acceptor_.listen();
  port_ = acceptor_.local_endpoint().port();
  accept_thread_ = std::thread([this] { accept_loop(); });
}

LoopbackListener::~LoopbackListener() { stop(); }

void LoopbackListener::accept_loop() {
  for (;;) {
    auto connection = std::make_shared<Connection>(io_);
    boost::system::error_code error;
    acceptor_.accept(connection->socket, error);
    std::lock_guard lock(mutex_);
    if (stopping_) {
      return;
    }
    if (error) {
      continue;
    }
    ++accepted_;
    open_.insert(connection);
    threads_.emplace_back([this, connection] { run_connection(connection); });
  }
}

void LoopbackListener::run_connection(const std::shared_ptr<Connection>& connection) {
  serve_(connection->socket);
  {
    // Leave the open set before closing, so that `stop` never shuts down a reused descriptor.
    std::lock_guard lock(mutex_);
    open_.erase(connection);
  }
  boost::system::error_code ignored;
  connection->socket.close(ignored);
  std::lock_guard lock(mutex_);
  ++closed_;
  changed_.notify_all();
}

std::size_t LoopbackListener::accepted() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

bool LoopbackListener::wait_for_closed(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return closed_ >= count; });
}

void LoopbackListener::wait_until_stopped() const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return stopping_; });
}

void LoopbackListener::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      return;
    }
    stopping_ = true;
    for (const auto& connection : open_) {
      ::shutdown(connection->socket.native_handle(), SHUT_RDWR);
    }
  }
  changed_.notify_all();
  {
    // Wakes the blocked accept; the loop sees `stopping_` and ends.
    tcp::socket wake(io_);
    boost::system::error_code ignored;
    wake.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port_), ignored);
  }
  accept_thread_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads = std::move(threads_);
  }
  for (auto& thread : threads) {
    thread.join();
  }
  boost::system::error_code ignored;
  acceptor_.close(ignored);
}

}  // namespace talvoro::testing
