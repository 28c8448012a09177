#pragma once

// A client of the local bridge: sends requests and waits for their answers, keeping the notifications
// that arrive meanwhile. Used by `talvoro-ctl` and the black-box tests.

#include <chrono>
#include <deque>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "framework/unix_socket.hpp"

namespace talvoro::framework {

class BridgeClient {
 public:
  // Connects and checks that the bridge runs under this user's uid.
  static std::expected<BridgeClient, std::string> connect(const std::filesystem::path& socket_path);

  // Sends `request` (an "id" is added) and waits for its answer: the "ok" value, or the "error" text
  // (also the bridge's refusal of a line it would not read whole, which comes even when the write
  // failed).
  std::expected<common::json::Json, std::string> request(common::json::Json request,
                                                         std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Sends without waiting; the answer arrives later among the messages (`next_message`).
  std::expected<std::uint64_t, std::string> send(common::json::Json request);
  // The next message that is no answer to a `request` (a notification, or the answer to a `send`).
  std::expected<common::json::Json, std::string> next_message(std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  explicit BridgeClient(UnixStream stream) : stream_(std::move(stream)) {}
  std::expected<common::json::Json, std::string> read_message(std::chrono::milliseconds timeout);

  UnixStream stream_;
  std::deque<common::json::Json> kept_;
  std::uint64_t next_id_ = 1;
};

}  // namespace talvoro::framework
