#pragma once

// What a streaming recognition falls back to once it gave up on the WebSocket: one HTTP upload of the
// whole recording, or a refusal for provider-scoped requests and empty recordings.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/asr_orchestrator/asr_http_upload.hpp"
#include "core/asr_orchestrator/asr_orchestrator.hpp"
#include "core/asr_orchestrator/streaming_stats.hpp"

namespace talvoro::core {

// The provider on whose behalf the fallback upload retries.
inline constexpr std::string_view kStreamingFallbackProvider = "doubao_flash_http";

inline constexpr std::string_view kProviderScopedRefusalText =
    "[asr-stream] provider-scoped stream failed; cross-provider fallback disabled [ERR_ASR_009]";
inline constexpr std::string_view kNoFallbackAudioText = "[asr-stream] fallback 无可用音频数据";

// Uploads `pcm` (16 kHz mono 16-bit little-endian) once through the HTTP attempt chain, marked as an
// automatic retry, and records in `stats` which path carried it (`fallback_to_batch`, `fallback_path`,
// `final_path`, `upstream_error_code`). `stats` must outlive the wait. Nothing is uploaded for a
// provider-scoped request or an empty recording.
boost::asio::awaitable<AsrResult> run_request_scoped_streaming_fallback(
    AsrHttpUploader uploader, StreamingStats& stats, bool provider_scoped, std::vector<std::uint8_t> pcm,
    std::string base_url, std::string trace_id, std::vector<std::string> hotwords, std::string language,
    bool force_pcm);

}  // namespace talvoro::core
