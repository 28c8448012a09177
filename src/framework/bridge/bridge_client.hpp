#pragma once

// A client of the local bridge: sends requests and waits for their answers, keeping the notifications
// that arrive meanwhile (as much of them as the bridge holds behind for a client). Used by
// `talvoro-ctl` and the black-box tests.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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

// What a client keeps at most of the messages that came while a request waited and are not its answer,
// in bytes of their lines: as much as the bridge holds behind for a client (`BridgeLimits`). One
// message longer than that is kept when none is.
std::size_t kept_message_bytes();

class BridgeClient {
 public:
  // Connects and checks that the bridge runs under this user's uid. A bridge that takes no connection
  // is waited for at most the shortest `answer_wait`; what the connect took counts within the first
  // request's wait.
  static std::expected<BridgeClient, std::string> connect(const std::filesystem::path& socket_path);

  // Sends `request` (an "id" is added) and waits for its answer, the write and the answer together
  // (with the connect, for the first request) at most `timeout` (by default its `answer_wait`): the
  // "ok" value, or the "error" text (also the bridge's refusal of a line it would not read whole, which
  // comes even when the write failed). Other messages that come meanwhile are kept for `next_message`
  // up to `kept_message_bytes`; those past it are dropped and counted (`take_dropped`).
  std::expected<common::json::Json, std::string> request(common::json::Json request,
                                                         std::optional<std::chrono::milliseconds> timeout = {});
  // Sends without waiting; the answer arrives later among the messages (`next_message`).
  std::expected<std::uint64_t, std::string> send(common::json::Json request);
  // The next message that is no answer to a `request` (a notification, or the answer to a `send`),
  // waited for at most `timeout` (none: until one comes or the connection ends). At the end of the
  // connection it fails with "the bridge closed the connection" and `closed` is true from then on; a
  // line that is no JSON fails with the parser's error, and the messages after it still come.
  std::expected<common::json::Json, std::string> next_message(
      std::optional<std::chrono::milliseconds> timeout = std::chrono::seconds(10));
  // True once a read found the end of the connection: the bridge closed it (or went).
  bool closed() const { return closed_; }
  // How many messages a `request` dropped since the last call, the kept ones holding their limit.
  std::size_t take_dropped() { return std::exchange(dropped_, 0); }

 private:
  BridgeClient(UnixStream stream, UnixStream::Clock::duration connecting)
      : stream_(std::move(stream)), connecting_(connecting) {}
  // Gives `request` its id: the id and the line that carries it.
  std::pair<std::uint64_t, std::string> line_of(common::json::Json request);
  std::expected<std::string, std::string> read_line(std::optional<std::chrono::milliseconds> timeout);
  // Keeps a message that is no answer to the waiting request, or drops it past the limit.
  void keep(std::string_view line);

  UnixStream stream_;
  // What the connect took, until the first line goes out.
  UnixStream::Clock::duration connecting_;
  // The kept messages' lines, each with its newline, in one buffer, so that they take the bytes counted
  // against the limit however small each is; those before `kept_from_` were taken already.
  std::string kept_;
  std::size_t kept_from_ = 0;
  std::size_t dropped_ = 0;
  bool closed_ = false;
  std::uint64_t next_id_ = 1;
};

}  // namespace talvoro::framework
