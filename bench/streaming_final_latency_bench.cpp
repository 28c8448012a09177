// A 10 s recording at 48 kHz streamed through the whole streaming run (preprocessor, Ogg Opus encoder,
// WebSocket client) to the fake voice proxy over loopback, which answers the finish at once. Timed:
// from the end of the capture, once every earlier chunk has reached the proxy, to the final text in
// the client's hands. It is what the client adds to the service's own time after the user stops.

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>

#include "common/log.hpp"
#include "core/asr_orchestrator/streaming_recognition.hpp"
#include "core/http_client/http_client.hpp"
#include "fixed_iterations.hpp"
#include "platform/audio_input/generated_signal.hpp"
#include "support/fake_voice_proxy.hpp"
#include "support/io_thread.hpp"

namespace {

using namespace talvoro;

constexpr std::uint32_t kCaptureRate = 48000;
constexpr std::size_t kFrameSamples = 480;  // 10 ms device buffers
constexpr std::size_t kRecordingSamples = 10 * kCaptureRate;

const std::vector<float>& speech_10s() {
  static const auto audio = platform::audio_input::generate_signal(
      platform::audio_input::GeneratedSignalKind::SpeechLike, kCaptureRate, kRecordingSamples);
  return audio;
}

std::optional<std::string> no_variable(std::string_view) { return std::nullopt; }

boost::asio::awaitable<std::optional<core::AsrResult>> running(const core::StreamingRecognition& recognition,
                                                               core::StreamingTranscriptionRequest request) {
  co_return co_await recognition.run_streaming_transcription_with_context(std::move(request));
}

struct Bench {
  testing::FakeVoiceProxy proxy;
  testing::IoThread io;
  std::unique_ptr<core::StreamingRecognition> recognition;  // last: goes before the context it runs on

  Bench() {
    auto client = core::AsrStreamClient::create(io.executor(), core::AsrStreamClientOptions{nullptr});
    auto http = core::http::HttpClient::create(io.executor());
    recognition = std::make_unique<core::StreamingRecognition>(core::StreamingRecognitionParts{
        .executor = io.executor(),
        .connect = core::stream_connector_of(std::move(*client)),
        .uploader = core::AsrHttpUploader{std::move(*http), nullptr, core::ogg_opus_upload_encoder()},
        .env = &no_variable,
        .record_audio_pipeline = {},
    });
  }

  // One run: every frame captured, the stream caught up, then the capture ends. Returns the time
  // from that end to the final, or none when something went wrong.
  std::optional<std::chrono::nanoseconds> run_once(std::size_t frames_before_finish) {
    const std::size_t index = proxy.stream_count();
    auto capture = common::make_channel<core::AudioFrame>(kRecordingSamples / kFrameSamples + 1);
    const auto& audio = speech_10s();
    for (std::size_t at = 0; at < audio.size(); at += kFrameSamples) {
      (void)capture.sender.try_send(core::AudioFrame(audio.begin() + static_cast<std::ptrdiff_t>(at),
                                                     audio.begin() + static_cast<std::ptrdiff_t>(at + kFrameSamples)));
    }
    core::StreamingTranscriptionRequest request{.frames = std::move(capture.receiver),
                                                .capture_rate = kCaptureRate,
                                                .base_url = proxy.base_url(),
                                                .trace_id = "trace-bench"};
    request.preconnect =
        recognition->begin_streaming_preconnect_with_context(request.base_url, request.trace_id, {}, {});
    auto result = boost::asio::co_spawn(io.executor(), running(*recognition, std::move(request)),
                                        boost::asio::use_future);
    if (frames_before_finish > 0 && !proxy.wait_for_frames(index, frames_before_finish)) {
      return std::nullopt;
    }
    const auto finished_at = std::chrono::steady_clock::now();
    { auto capture_stopped = std::move(capture.sender); }
    const auto final = result.get();
    const auto elapsed = std::chrono::steady_clock::now() - finished_at;
    if (!final || !*final) {
      return std::nullopt;
    }
    return elapsed;
  }
};

void BM_StreamingFinishToFinal10s(benchmark::State& state) {
  common::log::set_sink([](std::string_view) {});
  Bench bench;
  // A first run learns how many frames reach the proxy before the last chunk: every frame but the one
  // the last chunk makes and the finish message.
  if (!bench.run_once(0)) {
    state.SkipWithError("warm-up run failed");
    return;
  }
  const std::size_t frames_before_finish = bench.proxy.stream(0).binary_frame_count();  // start + all but one
  for (auto _ : state) {
    const auto elapsed = bench.run_once(frames_before_finish);
    if (!elapsed) {
      state.SkipWithError("run failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(*elapsed).count());
  }
  common::log::set_sink({});
}
BENCHMARK(BM_StreamingFinishToFinal10s)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::fixed_iterations(30));

}  // namespace
