#pragma once

// The recognition service's HTTP interface (POST "{base}/asr") and the attempt chain that uploads one
// finished recording through it: Ogg Opus first, raw 16-bit PCM when the encoding fails or the service
// refuses the Opus body, at most two requests. The one-shot recognition and the streaming fallback
// call it.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/enum_words.hpp"
#include "core/asr_orchestrator/asr_final_result.hpp"
#include "core/http_client/http_client.hpp"
#include "core/http_client/proxy_credentials.hpp"

namespace talvoro::core {

// Retry information added to the request body.
struct AsrHttpRetryMeta {
  std::optional<std::string> provider{};
  std::optional<std::string> retry_source{};
  bool is_retry = false;

  // An automatic retry of a failed streaming recognition by `provider`.
  static AsrHttpRetryMeta auto_fallback(std::string provider);

  bool operator==(const AsrHttpRetryMeta&) const = default;
};

// The body of one upload: the recording as Ogg Opus or as the PCM bytes themselves.
struct AsrUploadPayload {
  std::optional<std::uint64_t> encode_ms{};  // Opus only: the encoding time
  std::vector<std::uint8_t> bytes{};
  std::string format{};         // "ogg_opus" or "pcm_{rate}_mono"
  std::size_t input_bytes = 0;  // length of the PCM the payload was made from
  std::uint32_t sample_rate = 0;
  bool is_opus = false;
};

// The PCM body: the bytes as given, format "pcm_{rate}_mono".
AsrUploadPayload pcm_upload_payload(std::span<const std::uint8_t> pcm, std::uint32_t sample_rate);

// The one-shot Ogg Opus encoder the chain tries first: the complete Ogg Opus stream of a 16-bit
// little-endian mono recording, or the label of the encoder's failure class ("invalid_pcm", …).
using OggOpusUploadEncoder = std::function<std::expected<std::vector<std::uint8_t>, std::string>(
    std::span<const std::uint8_t> pcm, std::uint32_t sample_rate)>;

// Why one request (or a whole chain) failed.
enum class AsrHttpFailureClass : std::uint8_t {
  Network,        // not sent, no answer in time, or the reply body could not be read
  Parse,          // 2xx, but not a valid success reply
  Auth,           // 401, 403
  Server,         // 500..599
  Client,         // other 4xx
  Upstream,       // any other status outside 2xx (1xx, 3xx, 600 and up)
  EncodeSkipped,  // nothing to send
};

// A recognised upload: the reply's text and provider (nothing else is filled), and whether the request
// that succeeded carried Ogg Opus.
struct AsrHttpSuccess {
  AsrFinalResult result{};
  bool opus = false;
};

// The failure of one request.
struct AsrHttpPostFailure {
  AsrHttpFailureClass failure_class = AsrHttpFailureClass::Network;
  std::optional<std::uint16_t> http_status{};    // none for Network
  std::optional<std::string> registered_code{};  // from a non-2xx error body, when registered
  bool opus = false;
};

// The failure of a whole chain.
struct AsrHttpAttemptErr {
  std::optional<std::string> registered_code{};
  std::optional<std::uint16_t> http_status{};
  bool opus_attempted = false;
  std::string sent_codec = "none";  // "pcm", "opus" or "none"
  AsrHttpFailureClass failure_class = AsrHttpFailureClass::Network;
  std::string encode_error = "none";  // the encoder's failure label, or "none"

  // "[asr-http] final_path=failed[ [CODE]] class=… http_status=… sent_codec=… opus_attempted=… encode_error=…"
  std::string to_runtime_message() const;

  bool operator==(const AsrHttpAttemptErr&) const = default;
};

using AsrHttpPostResult = std::expected<AsrHttpSuccess, AsrHttpPostFailure>;
using AsrHttpChainResult = std::expected<AsrHttpSuccess, AsrHttpAttemptErr>;

// What an upload goes through: the shared HTTP client, the request tokens and the Opus encoder.
struct AsrHttpUploader {
  http::HttpClient client;
  std::shared_ptr<const http::ProxyCredentials> credentials;
  OggOpusUploadEncoder encode_ogg_opus;
  std::chrono::milliseconds request_timeout{std::chrono::seconds{30}};  // per request, all phases
};

// One request: POST "{base without trailing "/"}/asr" with the payload and the request tokens.
boost::asio::awaitable<AsrHttpPostResult> execute_http_post(AsrHttpUploader uploader, AsrUploadPayload payload,
                                                            std::string base_url, std::optional<std::string> trace_id,
                                                            std::vector<std::string> hotwords, std::string language,
                                                            std::optional<AsrHttpRetryMeta> retry_meta);

// The chain: Ogg Opus (unless `force_pcm`), then PCM after an encoding failure or an HTTP failure other
// than the stop codes "ERR_SEC_001", "ERR_ASR_010" and "ERR_ASR_007". A network failure is not retried.
boost::asio::awaitable<AsrHttpChainResult> http_attempt_chain(AsrHttpUploader uploader, std::vector<std::uint8_t> pcm,
                                                              std::uint32_t sample_rate, std::string base_url,
                                                              std::optional<std::string> trace_id,
                                                              std::vector<std::string> hotwords, std::string language,
                                                              std::optional<AsrHttpRetryMeta> retry_meta,
                                                              bool force_pcm);

}  // namespace talvoro::core

template <>
struct talvoro::common::EnumWords<talvoro::core::AsrHttpFailureClass> {
  static constexpr std::array<std::string_view, 7> words{"network", "parse",    "auth",          "server",
                                                         "client",  "upstream", "encode_skipped"};
  static constexpr std::array<std::string_view, 7> names{"Network", "Parse",    "Auth",         "Server",
                                                         "Client",  "Upstream", "EncodeSkipped"};
};
