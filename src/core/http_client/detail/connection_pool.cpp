/*
 * Idle connections wait here per key so that a later request can skip opening one. Each is stored
 * with a fresh id and a running timer, and leaves either when taken, newest first, or when its
 * timer removes it by id. The map is touched only under the mutex.
 */
#include "core/http_client/detail/connection_pool.hpp"

#include <algorithm>
#include <utility>

namespace talvoro::core::http::detail {

ConnectionPool::ConnectionPool(boost::asio::any_io_executor executor, std::chrono::milliseconds idle_limit)
    : executor_(std::move(executor)), idle_limit_(idle_limit) {}

std::unique_ptr<Connection> ConnectionPool::take(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto found = idle_.find(key);
  if (found == idle_.end()) {
    return nullptr;
  }
  auto& entries = found->second;
  const auto now = std::chrono::steady_clock::now();
  std::unique_ptr<Connection> chosen;
  // Entries past the limit or no longer reusable are closed on the way, so one call may empty the
  // queue and still return nullptr.
  while (!entries.empty() && !chosen) {
    Idle entry = std::move(entries.back());
    entries.pop_back();
    entry.timer->cancel();
    if (now - entry.since < idle_limit_ && entry.connection->looks_reusable()) {
      chosen = std::move(entry.connection);
    } else {
      entry.connection->close();
    }
  }
  if (entries.empty()) {
    idle_.erase(found);
  }
  return chosen;
}

void ConnectionPool::give_back(const std::string& key, std::unique_ptr<Connection> connection) {
  if (idle_limit_ <= std::chrono::milliseconds::zero()) {
    connection->close();
    return;
  }
  connection->set_deadline(std::nullopt);
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_id_++;
  auto timer = std::make_unique<boost::asio::steady_timer>(executor_, idle_limit_);
  // The pool owns the timer, so a strong pointer here would keep the pool alive until the timer
  // fired.
  timer->async_wait([pool = weak_from_this(), key, id](const boost::system::error_code& error) {
    if (error) {
      return;  // taken again or the pool is going away
    }
    if (auto alive = pool.lock()) {
      alive->expire(key, id);
    }
  });
  idle_[key].push_back(Idle{id, std::move(connection), std::chrono::steady_clock::now(), std::move(timer)});
}

void ConnectionPool::expire(const std::string& key, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  const auto found = idle_.find(key);
  if (found == idle_.end()) {
    return;
  }
  auto& entries = found->second;
  // A timer that had already fired when `take` cancelled it still gets here. Ids are not reused,
  // so it finds nothing and leaves connections given back later alone.
  const auto it = std::ranges::find(entries, id, &Idle::id);
  if (it == entries.end()) {
    return;
  }
  it->connection->close();
  entries.erase(it);
  if (entries.empty()) {
    idle_.erase(found);
  }
}

}  // namespace talvoro::core::http::detail
