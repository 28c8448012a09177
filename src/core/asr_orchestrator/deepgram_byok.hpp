#pragma once

// Recognition with the user's own key: the whole 16 kHz recording as raw 16-bit PCM, posted to the
// Deepgram listen interface. The key travels only in the "Authorization" header, and neither the key
// nor the dictionary terms of the query reach a log line or an error text: the address is logged
// without its query, and failures are described by class and lengths.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/asr_orchestrator/asr_final_result.hpp"
#include "core/http_client/http_client.hpp"

namespace talvoro::core {

inline constexpr std::string_view kDeepgramByokProvider = "deepgram-byok";
// Terms beyond this many are not sent.
inline constexpr std::size_t kDeepgramMaxKeyterms = 50;

// What was wrong with a reply body, in the JSON reader's categories.
enum class JsonParseClass : std::uint8_t {
  Syntax,  // not JSON
  Data,    // JSON of the wrong shape
  Eof,     // the text ends inside a value
};

// "Syntax", "Data", "Eof".
std::string_view to_label(JsonParseClass parse_class);

// "[asr-byok] Deepgram failure status={} class={} payload_len={}", class "auth" (401, 403), "server"
// (5xx), "client" (other 4xx) or "upstream".
std::string asr_byok_failure_message(unsigned status, std::size_t payload_len);

// "[{tag}] invalid response parse_class={} payload_len={}".
std::string asr_invalid_response_message(std::string_view tag, JsonParseClass parse_class, std::size_t payload_len);

// The listen address with the recognition settings and up to 50 "keyterm" pairs ("{term}:2") as a
// form-encoded query; "[asr-byok] URL 构建失败: …" when the address is no https address.
std::expected<std::string, std::string> deepgram_listen_url(std::string_view listen_address,
                                                            const std::vector<std::string>& hotwords);

// The transcript of the first alternative of the first channel; empty when the reply has no results or
// an empty list on that road.
std::expected<std::string, JsonParseClass> read_deepgram_transcript(std::string_view body);

struct DeepgramUpload {
  http::HttpClient client;
  std::string listen_address;
  std::chrono::milliseconds timeout{std::chrono::seconds{30}};
};

// One POST of `pcm` (16 kHz mono 16-bit little-endian) with "Authorization: Token {key}". The result
// has the text and the provider "deepgram-byok"; failures are the "[asr-byok] …" texts.
boost::asio::awaitable<std::expected<AsrFinalResult, std::string>> run_deepgram_upload(
    DeepgramUpload upload, std::string key, std::vector<std::string> hotwords, std::vector<std::uint8_t> pcm);

}  // namespace talvoro::core
