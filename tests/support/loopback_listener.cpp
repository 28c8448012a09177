/*
 * Runs one thread that accepts and one thread per connection, all sharing the counters, the open
 * set and the thread list under `mutex_`. A connection thread lists its id when it ends, and the
 * accept loop later joins it. `stop` sets the flag, shuts the open sockets down, wakes the accept
 * loop and then joins everything, so it must not be called from a connection's own thread.
 */
#include "support/loopback_listener.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <utility>

namespace talvoro::testing {
using boost::asio::ip::tcp;

LoopbackListener::LoopbackListener(Serve serve) : serve_(std::move(serve)), acceptor_(io_) {
  // Port 0 lets the system choose a free port, which is read back once the socket is bound.
  const tcp::endpoint loopback(boost::asio::ip::make_address("127.0.0.1"), 0);
  acceptor_.open(loopback.protocol());
  acceptor_.bind(loopback);
  acceptor_.listen();
  port_ = acceptor_.local_endpoint().port();
  // Started last, when the acceptor is listening and `port_` is set.
  accept_thread_ = std::thread([this] { accept_loop(); });
}

LoopbackListener::~LoopbackListener() { stop(); }

void LoopbackListener::accept_loop() {
  for (;;) {
    auto connection = std::make_shared<Connection>(io_);
    boost::system::error_code error;
    acceptor_.accept(connection->socket, error);
    // An ended connection's thread has only to leave `run_connection`, so this join is short.
    for (auto& thread : take_ended_threads()) {
      thread.join();
    }
    std::lock_guard lock(mutex_);
    // Checked before `error`, so the connection `stop` makes to wake the loop is dropped here,
    // neither counted nor served.
    if (stopping_) {
      return;
    }
    if (error) {
      continue;
    }
    ++accepted_;
    open_.insert(connection);
    // The thread is stored under the lock that `run_connection` needs to list its id, so even a
    // connection that ends at once is in `threads_` before its id is in `ended_`.
    threads_.emplace_back([this, connection] { run_connection(connection); });
  }
}

std::vector<std::thread> LoopbackListener::take_ended_threads() {
  std::lock_guard lock(mutex_);
  std::vector<std::thread> ended;
  for (const std::thread::id id : ended_) {
    const auto found = std::ranges::find(threads_, id, &std::thread::get_id);
    if (found != threads_.end()) {
      // Moving the handle out first leaves an empty one to erase; destroying a joinable
      // `std::thread` ends the program.
      ended.push_back(std::move(*found));
      threads_.erase(found);
    }
  }
  ended_.clear();
  return ended;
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
  ended_.push_back(std::this_thread::get_id());
  changed_.notify_all();
}

std::size_t LoopbackListener::accepted() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

std::size_t LoopbackListener::unjoined_threads() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

// `count` is a total since the start, not since the call; false means the limit passed first.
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
    // Set under the same lock as the pass over `open_`, so the accept loop cannot add a connection
    // that this pass would miss.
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
  // Once this thread has ended, nothing more is added to `threads_`.
  accept_thread_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    // Joined outside the lock, because each ending connection needs the lock to finish.
    threads = std::move(threads_);
  }
  for (auto& thread : threads) {
    thread.join();
  }
  boost::system::error_code ignored;
  acceptor_.close(ignored);
}

}  // namespace talvoro::testing
