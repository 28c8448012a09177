#pragma once

// Internal to the HTTP client: idle connections by scheme, host and port. Each idle connection has a
// timer that closes it once it has been idle for the pool's limit; a connection whose peer has closed
// or sent anything while idle is never handed out again.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/http_client/detail/connection.hpp"

namespace talvoro::core::http::detail {

class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
 public:
  ConnectionPool(boost::asio::any_io_executor executor, std::chrono::milliseconds idle_limit);

  // The most recently used idle connection for `key`, or nullptr.
  std::unique_ptr<Connection> take(const std::string& key);
  void give_back(const std::string& key, std::unique_ptr<Connection> connection);

 private:
  struct Idle {
    std::uint64_t id;
    std::unique_ptr<Connection> connection;
    std::chrono::steady_clock::time_point since;
    std::unique_ptr<boost::asio::steady_timer> timer;
  };

  void expire(const std::string& key, std::uint64_t id);

  boost::asio::any_io_executor executor_;
  std::chrono::milliseconds idle_limit_;
  std::mutex mutex_;
  std::map<std::string, std::deque<Idle>> idle_;
  std::uint64_t next_id_ = 0;
};

}  // namespace talvoro::core::http::detail
