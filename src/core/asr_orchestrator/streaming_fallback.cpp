/*
 * Decides what happens to a recording whose streaming failed: refuse it or upload it through the
 * HTTP attempt chain. Both refusals come before any upload. Each way out fills the path fields of
 * the caller's `stats`, so the caller should log them after this wait has ended.
 */
#include "core/asr_orchestrator/streaming_fallback.hpp"

#include <fmt/format.h>

#include "common/log.hpp"

namespace talvoro::core {
namespace log = common::log;

namespace {

std::string_view http_path_of(bool opus) { return opus ? "opus_http" : "pcm_http"; }

// A codec other than these two means that no known upload path can be named, hence "none".
std::string_view http_path_of_sent_codec(std::string_view sent_codec) {
  if (sent_codec == "pcm") {
    return "pcm_http";
  }
  if (sent_codec == "opus") {
    return "opus_http";
  }
  return "none";
}

}  // namespace

boost::asio::awaitable<AsrResult> run_request_scoped_streaming_fallback(
    AsrHttpUploader uploader, StreamingStats& stats, bool provider_scoped, std::vector<std::uint8_t> pcm,
    std::string base_url, std::string trace_id, std::vector<std::string> hotwords, std::string language,
    bool force_pcm) {
  // This test precedes the one for empty audio, so a provider-scoped request without audio also
  // gets the provider refusal.
  if (provider_scoped) {
    stats.fallback_to_batch = false;
    stats.fallback_path = "none";
    stats.final_path = "failed";
    co_return std::unexpected(std::string(kProviderScopedRefusalText));
  }
  if (pcm.empty()) {
    stats.fallback_path = "none";
    stats.final_path = "failed";
    co_return std::unexpected(std::string(kNoFallbackAudioText));
  }

  // Logged before `pcm` and `trace_id` are moved away below. The size is rounded down: 32000
  // bytes, one second of audio, show as 31KB.
  log::write("[asr-stream] ⚠ 流式失败, fallback HTTP POST ({}KB PCM, trace_id={})", pcm.size() / 1024, trace_id);
  std::optional<AsrHttpRetryMeta> retry = AsrHttpRetryMeta::auto_fallback(std::string(kStreamingFallbackProvider));
  auto uploaded = co_await http_attempt_chain(std::move(uploader), std::move(pcm), kStreamingTargetSampleRate,
                                              std::move(base_url), std::move(trace_id), std::move(hotwords),
                                              std::move(language), std::move(retry), force_pcm);
  if (uploaded) {
    stats.fallback_path = std::string(http_path_of(uploaded->opus));
    stats.final_path = stats.fallback_path;
    co_return std::move(uploaded->result);
  }

  const AsrHttpAttemptErr& failure = uploaded.error();
  stats.fallback_path = std::string(http_path_of_sent_codec(failure.sent_codec));
  stats.final_path = "failed";
  // An encoding failure takes precedence over a registered code. With neither, the error code
  // already in `stats` from the streaming attempt stays.
  if (failure.encode_error != "none") {
    stats.upstream_error_code = fmt::format("opus_encode:{}", failure.encode_error);
  } else if (failure.registered_code) {
    stats.upstream_error_code = *failure.registered_code;
  }
  co_return std::unexpected(failure.to_runtime_message());
}

}  // namespace talvoro::core
