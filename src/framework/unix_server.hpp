#pragma once

// Serves the connections of one listening Unix socket: each connection of this user gets a thread of
// its own, which ends with it and takes nothing with it; a peer of another uid is refused. One client
// can so never hold another, however slowly it speaks. Used by the local bridge and the
// single-instance guard.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "framework/unix_socket.hpp"

namespace talvoro::framework {

class UnixServer {
 public:
  // Talks to one client until it is done; the connection ends when it returns.
  using Serve = std::function<void(const std::shared_ptr<UnixStream>& stream)>;

  // Accepts on `listener` from a thread of its own; `area` tags the log lines ("[bridge]").
  UnixServer(UnixListener listener, std::string area, Serve serve);
  // Stops.
  ~UnixServer();
  UnixServer(const UnixServer&) = delete;
  UnixServer& operator=(const UnixServer&) = delete;

  // Accepts no more connections, ends the reading of those still open (a connection's replies already
  // made may still go out, within the connection's own bound) and waits until every connection's
  // thread has returned. Once only; later calls do nothing.
  void stop();

 private:
  void accept_loop();
  void start_connection(std::shared_ptr<UnixStream> stream);
  void connection_ended(std::uint64_t id);

  UnixListener listener_;
  const std::string area_;
  const Serve serve_;
  std::thread accept_thread_;
  std::mutex mutex_;
  std::condition_variable all_ended_;
  std::map<std::uint64_t, std::shared_ptr<UnixStream>> open_;
  std::uint64_t next_id_ = 1;
};

}  // namespace talvoro::framework
