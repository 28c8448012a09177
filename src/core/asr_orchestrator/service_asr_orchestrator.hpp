#pragma once

// The recognition front the runtime uses: the one-shot recognition of a finished recording and the
// rewrite warm-up over the program's shared HTTP client. The streaming run plugs in through
// `AsrOrchestratorDependencies`; until it does, the streaming calls answer that streaming is not
// available, and the runtime's batch path is the way to a text.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.hpp"
#include "common/environment.hpp"
#include "core/asr_orchestrator/asr_http_upload.hpp"
#include "core/asr_orchestrator/asr_orchestrator.hpp"
#include "core/asr_orchestrator/one_shot_transcription.hpp"
#include "core/asr_orchestrator/rewrite_prewarm.hpp"
#include "core/http_client/http_client.hpp"
#include "core/http_client/proxy_credentials.hpp"

namespace talvoro::core {

// The error text of a streaming call while this build has no streaming run.
inline constexpr std::string_view kStreamingUnavailableText = "streaming recognition is not available in this build";

// The listen address of the bring-your-own-key service for this deployment.
std::string default_deepgram_listen_address();

struct AsrOrchestratorTimings {
  OneShotTimings one_shot{};
  std::chrono::milliseconds rewrite_prewarm_timeout = kRewritePrewarmTimeout;
};

// What the orchestrator works with. Tests point the addresses at their fake services and shorten the
// time limits.
struct AsrOrchestratorDependencies {
  http::HttpClient client;  // the program's shared client
  std::shared_ptr<const http::ProxyCredentials> credentials;
  common::EnvLookup env = common::process_environment();
  OggOpusUploadEncoder encode_ogg_opus = ogg_opus_upload_encoder();
  std::string deepgram_listen_address = default_deepgram_listen_address();
  const common::Clock* clock = &common::system_clock();
  AsrOrchestratorTimings timings{};
};

class ServiceAsrOrchestrator final : public AsrOrchestrator {
 public:
  explicit ServiceAsrOrchestrator(AsrOrchestratorDependencies dependencies);

  std::unique_ptr<StreamingPreconnect> begin_streaming_preconnect_with_context(
      std::string_view base_url, std::string_view trace_id, const std::vector<std::string>& hotwords,
      const AsrRequestContext& context) override;
  boost::asio::awaitable<AsrResult> run_streaming_transcription_with_context(
      StreamingTranscriptionRequest request) override;
  boost::asio::awaitable<AsrResult> run_transcription(TranscriptionRequest request) override;
  boost::asio::awaitable<void> trigger_rewrite_prewarm(std::string base_url, std::string trace_id) override;

 private:
  AsrOrchestratorDependencies deps_;
};

}  // namespace talvoro::core
