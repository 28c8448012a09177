/*
 * Hands each orchestrator call on to the coroutine that does the work, or answers at once where
 * streaming is concerned. The one-shot and warm-up calls copy what they need from `deps_` into a
 * record that moves into the coroutine, and `deps_` itself stays unchanged after construction.
 */
#include "core/asr_orchestrator/service_asr_orchestrator.hpp"

#include <utility>

#include "core/deployment/deployment_settings.hpp"

namespace talvoro::core {
namespace {

// Nothing was started, so there is nothing to abort.
class NoStreamingPreconnect final : public StreamingPreconnect {
 public:
  void abort() override {}
};

}  // namespace

std::string default_deepgram_listen_address() {
  return std::string(deployment::build_deployment().deepgram_listen_url);
}

ServiceAsrOrchestrator::ServiceAsrOrchestrator(AsrOrchestratorDependencies dependencies)
    : deps_(std::move(dependencies)) {}

std::unique_ptr<StreamingPreconnect> ServiceAsrOrchestrator::begin_streaming_preconnect_with_context(
    std::string_view, std::string_view, const std::vector<std::string>&, const AsrRequestContext&) {
  // The caller gets a real handle although nothing connects, so it can call `abort()` as on any
  // other preconnect.
  return std::make_unique<NoStreamingPreconnect>();
}

boost::asio::awaitable<AsrResult> ServiceAsrOrchestrator::run_streaming_transcription_with_context(
    StreamingTranscriptionRequest) {
  co_return std::unexpected(std::string(kStreamingUnavailableText));
}

boost::asio::awaitable<AsrResult> ServiceAsrOrchestrator::run_transcription(TranscriptionRequest request) {
  // The initialisers are positional and must follow the field order of `OneShotRecognition`.
  OneShotRecognition recognition{deps_.client,          deps_.credentials, deps_.encode_ogg_opus,
                                 deps_.deepgram_listen_address, deps_.env,   deps_.timings.one_shot};
  co_return co_await run_one_shot_transcription(std::move(recognition), std::move(request));
}

boost::asio::awaitable<void> ServiceAsrOrchestrator::trigger_rewrite_prewarm(std::string base_url,
                                                                             std::string trace_id) {
  // The clock goes in as a plain pointer, so it has to outlive the warm-up's wait.
  RewritePrewarm prewarm{deps_.client, deps_.credentials, deps_.timings.rewrite_prewarm_timeout, deps_.clock};
  co_await run_rewrite_prewarm(std::move(prewarm), std::move(base_url), std::move(trace_id));
}

}  // namespace talvoro::core
