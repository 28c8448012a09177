#pragma once

// The streaming recognition protocol without its transport: the address, the client's control
// messages, the server's messages and what each becomes for the caller, and the close reason as it may
// be logged. The WebSocket session (asr_stream_client.hpp) speaks it.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/asr_orchestrator/asr_final_result.hpp"

namespace talvoro::core {

inline constexpr std::string_view kStreamClientClosedText = "stream client 已关闭";

// What the session reports to its caller. `Final` and `Error` end the session; `Disconnected` ends it in
// every case but a failed finish send.
namespace asr_stream_event {
struct Ready {
  std::string request_id{};
  bool operator==(const Ready&) const = default;
};
struct Partial {
  std::string text{};
  bool stable = true;
  bool operator==(const Partial&) const = default;
};
struct Final {
  AsrFinalResult result{};
  bool operator==(const Final&) const = default;
};
struct Error {
  std::string code{};
  std::string message{};
  bool operator==(const Error&) const = default;
};
struct Disconnected {
  std::string reason{};
  bool operator==(const Disconnected&) const = default;
};
}  // namespace asr_stream_event

using AsrStreamEvent = std::variant<asr_stream_event::Ready, asr_stream_event::Partial, asr_stream_event::Final,
                                    asr_stream_event::Error, asr_stream_event::Disconnected>;

// One downstream message; every field but `type` may be absent.
struct ServerMessage {
  std::string type{};
  std::optional<std::string> request_id{};
  std::optional<std::string> text{};
  std::optional<bool> stable{};
  std::optional<std::string> provider{};
  std::optional<std::uint64_t> duration_ms{};
  std::optional<std::uint64_t> finish_to_final_ms{};
  std::optional<std::string> x_tt_logid{};
  std::optional<std::string> code{};
  std::optional<std::string> error{};

  bool operator==(const ServerMessage&) const = default;
};

// Reads one text frame strictly: not an object, a missing `type`, a key given twice or a known key of the
// wrong JSON type make it unreadable; unknown keys are skipped. The error text names the fault but never
// quotes the message (no value, no unknown key, no fragment of the text).
std::expected<ServerMessage, std::string> decode_server_message(std::string_view text);

// The event of one decoded message.
AsrStreamEvent parse_server_message(ServerMessage message);

// The close frame a peer sent with its payload (a frame without payload counts as none).
struct WsCloseFrame {
  std::uint16_t code = 0;
  std::string reason{};
};

// "ws_close class={} code={} reason_len={}": the class of the close code, the code and the byte length of
// the peer's reason (the reason itself is never kept). Without a frame "ws_close class=unknown code=none
// reason_len=0".
std::string sanitized_ws_close_reason(const std::optional<WsCloseFrame>& frame);

// The service address: the base without trailing "/", "http://" → "ws://", "https://" → "wss://"
// (every occurrence), then "/asr/stream".
std::string asr_stream_url(std::string_view voice_base_url);

// The start message, keys in ascending byte order: chunk_ms, format, hotwords, language (only when not
// empty), purpose (whenever given), sample_rate, trace_id, type.
std::string start_message(std::string_view trace_id, const std::vector<std::string>& hotwords, std::uint32_t chunk_ms,
                          std::string_view language, const std::optional<std::string>& purpose, bool opus);

// {"type":"finish"}, or {"last_chunk":"<Base64>","type":"finish"} with a last chunk.
std::string finish_message(const std::optional<std::vector<std::uint8_t>>& last_chunk);

// {"type":"cancel"}
std::string cancel_message();

// Whether a header value holds a byte that could end its line: 0 to 8, 10 to 31 or 127 (tab is allowed).
bool has_header_control_character(std::string_view value);

}  // namespace talvoro::core
