#pragma once

// Accepts TCP connections on 127.0.0.1 and serves each on its own thread with blocking calls, which
// keeps the test servers built on it short and lets their handlers block. A connection's thread is joined
// soon after it ends (at the next accept), so a long run keeps the threads of its open connections only.
// Stopping shuts every open connection down, so blocked handlers return, and joins all threads.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace talvoro::testing {

class LoopbackListener {
 public:
  // `serve` runs on the connection's own thread; the listener closes the socket once it returns.
  using Serve = std::function<void(boost::asio::ip::tcp::socket&)>;

  explicit LoopbackListener(Serve serve);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::uint16_t port() const { return port_; }
  boost::asio::io_context& io() { return io_; }

  std::size_t accepted() const;
  // Connection threads not joined yet: the open connections' and those that ended since the last accept.
  std::size_t unjoined_threads() const;
  bool wait_for_closed(std::size_t count, std::chrono::milliseconds limit) const;
  // Blocks the calling connection thread until `stop`; how a server holds a connection without answering.
  void wait_until_stopped() const;

  void stop();

 private:
  struct Connection {
    explicit Connection(boost::asio::io_context& io) : socket(io) {}
    boost::asio::ip::tcp::socket socket;
  };

  void accept_loop();
  void run_connection(const std::shared_ptr<Connection>& connection);
  // Takes the threads whose connections ended out of `threads_`; the caller joins them without the lock.
  std::vector<std::thread> take_ended_threads();

  Serve serve_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread accept_thread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::size_t accepted_ = 0;
  std::size_t closed_ = 0;
  std::set<std::shared_ptr<Connection>> open_;
  std::vector<std::thread> threads_;
  std::vector<std::thread::id> ended_;  // threads in `threads_` whose connection has ended
};

}  // namespace talvoro::testing
