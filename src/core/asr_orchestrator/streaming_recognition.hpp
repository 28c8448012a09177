#pragma once

// The streaming recognition of one recording: the early connection at key press and the run that
// streams the preprocessed audio over the recognition WebSocket, waits for the final text and falls
// back to one HTTP upload of the whole recording when streaming fails. Every run ends with one
// statistics line and, when the capture's markers are present, one audio-pipeline line and record.
//
// Both entry points take the runtime's records and are what the orchestrator's two streaming calls
// hand on to. Runs use the executor they are awaited on, which must run one handler at a time (the
// runtime's context, or a strand), for their time limits.

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/async_runtime/timers.hpp"
#include "common/clock.hpp"
#include "common/environment.hpp"
#include "core/asr_orchestrator/asr_http_upload.hpp"
#include "core/asr_orchestrator/asr_orchestrator.hpp"
#include "core/asr_orchestrator/streaming_preconnect.hpp"
#include "core/asr_orchestrator/streaming_timings.hpp"
#include "core/telemetry_service/audio_pipeline_record.hpp"

namespace talvoro::core {

using AudioPipelineRecordSink = std::function<void(const AudioPipelineRecord&)>;

struct StreamingRecognitionParts {
  // Runs the early connect task and each run's preprocessor; one handler at a time.
  boost::asio::any_io_executor executor;
  StreamConnector connect;  // `stream_connector_of` the stream client
  AsrHttpUploader uploader;  // the fallback's one upload
  // "ASR_STREAM_CODEC", "ASR_STREAM_OPUS_PAGE_MS" and the preprocessor's switches.
  common::EnvLookup env = common::process_environment();
  StreamingTimings timings{};
  common::Timers* timers = &common::steady_timers();
  const common::Clock* clock = &common::system_clock();
  // Where each run's audio-pipeline record goes (the program's: its telemetry folder); none: nowhere.
  AudioPipelineRecordSink record_audio_pipeline{};
};

class StreamingRecognition {
 public:
  explicit StreamingRecognition(StreamingRecognitionParts parts)
      : parts_(std::make_shared<const StreamingRecognitionParts>(std::move(parts))) {}

  // Settles the codec, creates the encoder and starts connecting in a task of its own; a failing
  // connect shows only in the run. Returns a `ServiceStreamingPreconnect`.
  std::unique_ptr<StreamingPreconnect> begin_streaming_preconnect_with_context(
      std::string_view base_url, std::string_view trace_id, const std::vector<std::string>& hotwords,
      const AsrRequestContext& context) const;

  // Streams the recording and returns the final text or an error text with its bracketed code. A
  // preconnect of another kind than this class makes is aborted and replaced by the run's own connect.
  boost::asio::awaitable<AsrResult> run_streaming_transcription_with_context(
      StreamingTranscriptionRequest request) const;

 private:
  std::shared_ptr<const StreamingRecognitionParts> parts_;
};

}  // namespace talvoro::core
