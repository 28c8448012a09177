#pragma once

// A client of the local bridge: sends requests and waits for their answers, keeping the notifications
// that arrive meanwhile. Used by `talvoro-ctl` and the black-box tests.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "common/json.hpp"
#include "framework/unix_socket.hpp"

namespace talvoro::framework {

// How long `request` waits for an answer to a request line of `line_bytes` bytes, unless told: 10 s,
// and 10 s more for each MiB of the line, which the bridge reads and decodes and a copy's answer
// carries back; at most 2 minutes, so that no request makes the client wait without bound. The wait
// counts from before the line's write, and a client's connect counts within its first request's wait,
// so a bridge that takes no connection (a stopped program's, its queue of connections full) or leaves
// the line unread is waited for only as long: past it the request fails with "connect <path>: timed
// out", "write: timed out" or (once the line went out) "timed out".
std::chrono::milliseconds answer_wait(std::size_t line_bytes);

class BridgeClient {
 public:
  // Connects and checks that the bridge runs under this user's uid. A bridge that takes no connection
  // is waited for at most the shortest `answer_wait`; what the connect took counts within the first
  // request's wait.
  static std::expected<BridgeClient, std::string> connect(const std::filesystem::path& socket_path);

  // Sends `request` (an "id" is added) and waits for its answer, the write and the answer together
  // (with the connect, for the first request) at most `timeout` (by default its `answer_wait`): the
  // "ok" value, or the "error" text (also the bridge's refusal of a line it would not read whole, which
  // comes even when the write failed).
  std::expected<common::json::Json, std::string> request(common::json::Json request,
                                                         std::optional<std::chrono::milliseconds> timeout = {});
  // Sends without waiting; the answer arrives later among the messages (`next_message`).
  std::expected<std::uint64_t, std::string> send(common::json::Json request);
  // The next message that is no answer to a `request` (a notification, or the answer to a `send`).
  std::expected<common::json::Json, std::string> next_message(std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  BridgeClient(UnixStream stream, UnixStream::Clock::duration connecting)
      : stream_(std::move(stream)), connecting_(connecting) {}
  // Gives `request` its id: the id and the line that carries it.
  std::pair<std::uint64_t, std::string> line_of(common::json::Json request);
  std::expected<common::json::Json, std::string> read_message(std::chrono::milliseconds timeout);

  UnixStream stream_;
  // What the connect took, until the first line goes out.
  UnixStream::Clock::duration connecting_;
  std::deque<common::json::Json> kept_;
  std::uint64_t next_id_ = 1;
};

}  // namespace talvoro::framework
