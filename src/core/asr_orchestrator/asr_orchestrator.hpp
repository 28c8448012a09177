#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/environment.hpp"
#include "core/asr_orchestrator/asr_final_result.hpp"
#include "core/asr_orchestrator/asr_request_context.hpp"
#include "core/asr_orchestrator/stable_partial_slot.hpp"
#include "core/audio_capture/audio_session.hpp"

namespace talvoro::core {

// Error texts of a failed recognition carry their code in square brackets, as in "[ERR_ASR_009]".
using AsrResult = std::expected<AsrFinalResult, std::string>;

// The early connection of a streaming recognition, opened at recording start with its encoder prepared.
// Either handed to the streaming run, or aborted and dropped when the capture could not start.
class StreamingPreconnect {
 public:
  virtual ~StreamingPreconnect() = default;
  virtual void abort() = 0;
};

struct StreamingTranscriptionRequest {
  AudioFrameReceiver frames;
  std::uint32_t capture_rate = 0;
  std::string base_url{};  // the voice service address
  std::string trace_id{};
  std::vector<std::string> hotwords{};
  AsrRequestContext context{};
  std::unique_ptr<StreamingPreconnect> preconnect{};
  std::shared_ptr<StablePartialSlot> stable_partial{};  // receives each stable, non-blank partial
  std::shared_ptr<std::atomic<std::uint64_t>> dropped_frames{};
  std::shared_ptr<CaptureMarkers> markers{};
};

struct TranscriptionRequest {
  AudioFrameReceiver frames;
  std::uint32_t capture_rate = 0;
  std::string base_url{};
  std::string trace_id{};
  std::vector<std::string> hotwords{};
  std::string language{};
  std::optional<std::string> byok_key{};  // with a key, the bring-your-own-key service recognises
  std::shared_ptr<std::atomic<std::uint64_t>> dropped_frames{};  // the capture's counter, when known
};

// Speech recognition as the runtime uses it.
class AsrOrchestrator {
 public:
  virtual ~AsrOrchestrator() = default;

  // True exactly for the codes that end a recognition without reconnect or HTTP fallback; compared as
  // given (no trimming, case-sensitive). Defined in asr_error_codes.cpp.
  static bool is_hard_error(std::string_view code);

  // The development stand-in for a recognition of `sample_count` samples: "MOCK_ASR_TEXT" as it stands
  // when it is not blank, else "这是一段测试语音输入", from provider "mock". Defined in
  // one_shot_transcription.cpp.
  static AsrFinalResult mock_transcription(std::uint64_t sample_count,
                                           const common::EnvLookup& env = common::process_environment());

  // Starts connecting in a task of its own; a failing connect shows only in the streaming run.
  virtual std::unique_ptr<StreamingPreconnect> begin_streaming_preconnect_with_context(
      std::string_view base_url, std::string_view trace_id, const std::vector<std::string>& hotwords,
      const AsrRequestContext& context) = 0;

  // Streams the recording and returns the final text, falling back to one HTTP upload by its own rules;
  // it also logs and records its statistics.
  virtual boost::asio::awaitable<AsrResult> run_streaming_transcription_with_context(
      StreamingTranscriptionRequest request) = 0;

  // One-shot recognition of the whole recording once its frame stream has ended.
  virtual boost::asio::awaitable<AsrResult> run_transcription(TranscriptionRequest request) = 0;

  // One warm-up request to the rewrite service; only logs its outcome.
  virtual boost::asio::awaitable<void> trigger_rewrite_prewarm(std::string base_url, std::string trace_id) = 0;
};

}  // namespace talvoro::core
