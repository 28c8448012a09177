#pragma once

// The client side of the streaming recognition protocol over a WebSocket ("ws" or "wss"): it connects,
// sends the start message, then runs one detached session per connection that writes the caller's
// audio and finish message and reports everything the server sends as `AsrStreamEvent`s.
//
// The session is one reader and one writer on the same strand (the socket allows one read and one write
// in flight): a caller that leaves events unread never stops its audio from going out, and frames leave
// in the order they were queued. Every socket write is bounded by `write_timeout`; a peer that stops
// reading ends the session with `Disconnected`. TLS verifies the certificate chain and the host name as
// the HTTP client does. Log lines carry the sanitised address, lengths, classes and the socket library's
// error descriptions; never tokens, recognised text, server messages or close reasons.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/channel.hpp"
#include "core/asr_stream_client/asr_stream_protocol.hpp"
#include "core/http_client/proxy_credentials.hpp"

namespace talvoro::core {

inline constexpr std::size_t kStreamCommandCapacity = 256;
inline constexpr std::size_t kStreamEventCapacity = 64;

// What the handle queues for the session.
namespace stream_command {
struct Audio {
  std::vector<std::uint8_t> bytes{};  // one binary frame
};
struct Finish {
  std::optional<std::vector<std::uint8_t>> last_chunk{};
};
}  // namespace stream_command

using StreamCommand = std::variant<stream_command::Audio, stream_command::Finish>;

// The caller's side of one session. Dropping every copy without a finish makes the session send the
// cancel message and end.
class AsrStreamHandle {
 public:
  explicit AsrStreamHandle(common::ChannelSender<StreamCommand> commands) : commands_(std::move(commands)) {}

  // Queue one audio frame, waiting for room; "stream client 已关闭" once the session has ended.
  boost::asio::awaitable<std::expected<void, std::string>> send_chunk(std::vector<std::uint8_t> bytes) const;
  // Queue the finish message with an optional last chunk; same wait and failure.
  boost::asio::awaitable<std::expected<void, std::string>> finish(
      std::optional<std::vector<std::uint8_t>> last_chunk) const;

 private:
  common::ChannelSender<StreamCommand> commands_;
};

// The handle is the last member, so a dropped connection lets go of it before its events: by the time
// the session finds nobody listening, no handle is left, and it ends with the cancel message.
struct AsrStreamConnection {
  common::ChannelReceiver<AsrStreamEvent> events;  // ends after the session's last event
  AsrStreamHandle handle;
};

struct AsrStreamClientOptions {
  std::shared_ptr<const http::ProxyCredentials> credentials;  // none: no token headers
  // Trust anchors in PEM added to the system store (tests use their local certificate authority).
  std::vector<std::string> extra_root_certificates_pem{};
  std::chrono::milliseconds handshake_timeout{5000};  // resolve, connect, TLS and upgrade together
  std::chrono::milliseconds write_timeout{5000};      // each socket write of the session
};

class AsrStreamClient {
 public:
  // Fails when the TLS context cannot be set up. Sessions run on a strand of `executor`.
  static std::expected<AsrStreamClient, std::string> create(boost::asio::any_io_executor executor,
                                                            AsrStreamClientOptions options);

  // Opens the socket to `url`, sends the start message and starts the session. The error texts begin
  // with "[asr-stream-client] ": "WS 请求构造失败: …", "VOICE_PROXY_TOKEN 含非法 header 字符",
  // "WS 连接失败: …", "WS 握手超时 (…ms)", "发送 start 失败: …".
  boost::asio::awaitable<std::expected<AsrStreamConnection, std::string>> connect_with_context(
      std::string url, std::string trace_id, std::vector<std::string> hotwords, std::uint32_t chunk_ms,
      std::string language, std::optional<std::string> purpose, bool opus) const;

 private:
  struct Impl;
  explicit AsrStreamClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

  std::shared_ptr<Impl> impl_;
};

}  // namespace talvoro::core
