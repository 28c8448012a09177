#pragma once

// A client of a Unix socket that writes raw bytes and reads only when asked, for tests of servers
// facing clients that misbehave: a line begun and never finished, answers never read, a socket filled
// with requests, a sending side ended while answers are still to come. And its mirror, a listener for
// tests of clients facing a server that misbehaves: one that never reads, or answers late.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/unix_socket.hpp"

namespace talvoro::testing {

class RawUnixClient {
 public:
  // Connects to `socket`; a failure fails the test.
  explicit RawUnixClient(const std::filesystem::path& socket);
  ~RawUnixClient();
  RawUnixClient(const RawUnixClient&) = delete;
  RawUnixClient& operator=(const RawUnixClient&) = delete;

  // Both ends of a fresh connection without a listener: this client, and the other end as the stream
  // a server serves.
  struct Pair {
    std::unique_ptr<RawUnixClient> client;
    std::shared_ptr<framework::UnixStream> server_end;
  };
  static Pair connected_pair();

  // False once the other end is gone.
  bool send(std::string_view bytes) const;
  // Sends what the socket takes of `bytes` now, without waiting for room: the count taken, 0 when the
  // socket is full or the other end is gone.
  std::size_t send_what_fits(std::string_view bytes) const;
  // Sends `line` and a newline over and over, a page at a time, until the socket holds no more without
  // waiting (the lines sent are whole), as a client that floods a server and reads nothing. False once
  // the other end is gone.
  bool fill_with(std::string_view line) const;
  // Ends this side's sending, as `nc -N` does after its input; reading goes on.
  void end_sending() const;
  // Waits until something has come and reads (and drops) at most 64 KiB of it; false when nothing
  // came within `limit` of real time.
  bool received_within(std::chrono::milliseconds limit) const;
  // Everything that comes until the other end closes; none when it has not closed within `limit` of
  // real time.
  std::optional<std::string> read_until_closed(std::chrono::milliseconds limit) const;
  // The same, dropping what came.
  bool closed_within(std::chrono::milliseconds limit) const { return read_until_closed(limit).has_value(); }

 private:
  explicit RawUnixClient(int fd) : fd_(fd) {}
  // Waits at most until `until` for something to read: the count read into `buffer`, 0 at the end,
  // none when nothing came in time.
  std::optional<std::size_t> receive(char* buffer, std::size_t size, std::chrono::steady_clock::time_point until) const;

  int fd_ = -1;
};

// Listens on a Unix socket (bound as `UnixListener::bind` does) and serves each connection it accepts
// with `serve`, on a thread of its own; without `serve`, a connection is accepted and never read. Every
// connection stays open, whatever `serve` did, until the listener goes: then each is shut down, so
// that a `serve` waiting on its stream returns, and the threads are joined.
class RawUnixListener {
 public:
  using Serve = std::function<void(framework::UnixStream& stream)>;

  // A socket that cannot be bound fails the test.
  explicit RawUnixListener(const std::filesystem::path& socket, Serve serve = {});
  ~RawUnixListener();
  RawUnixListener(const RawUnixListener&) = delete;
  RawUnixListener& operator=(const RawUnixListener&) = delete;

 private:
  void accept_all();

  framework::UnixListener listener_;
  Serve serve_;
  std::mutex mutex_;  // guards `streams_` and `threads_`
  std::vector<std::shared_ptr<framework::UnixStream>> streams_;
  std::vector<std::thread> threads_;
  std::thread accepting_;  // last: it uses everything above
};

}  // namespace talvoro::testing
