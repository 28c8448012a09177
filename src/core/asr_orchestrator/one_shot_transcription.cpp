/*
 * Recognises a finished recording in one go. run_one_shot_transcription gathers the frames,
 * measures them, brings a copy to 16 kHz, conditions its level and then takes one of three roads:
 * the mock text, a direct Deepgram upload when the request has a key, or the service's HTTP
 * upload. Each road logs the same two summary lines before returning. The steps build on each
 * other: the statistics describe the captured audio, the upload the conditioned copy.
 */
#include "core/asr_orchestrator/one_shot_transcription.hpp"

#include <fmt/format.h>

#include <utility>

#include "common/log.hpp"
#include "common/utf8.hpp"
#include "core/asr_orchestrator/asr_error_codes.hpp"
#include "core/asr_orchestrator/deepgram_byok.hpp"
#include "core/audio_dsp/audio_dsp_state.hpp"
#include "core/audio_preprocessor/resample.hpp"
#include "core/opus_codec/codec_switches.hpp"

namespace talvoro::core {
namespace asio = boost::asio;
namespace log = common::log;

namespace {

constexpr std::uint32_t kBatchRate = 16000;
constexpr std::string_view kMockProvider = "mock";
constexpr std::string_view kServiceFailureProvider = "proxy";

// Runs until receive yields no frame, so the sender has to close the stream for the recognition to
// go on. The receiver is held by reference and must outlive this coroutine; the caller's request
// does.
asio::awaitable<std::vector<float>> collect_recording(AudioFrameReceiver& frames) {
  std::vector<float> samples;
  while (auto frame = co_await frames.receive()) {
    samples.insert(samples.end(), frame->begin(), frame->end());
  }
  co_return samples;
}

// Overwrites the samples. The processor is new for each call, so gain and noise estimate do not
// carry over from one recording to the next, and its figures are read after the processing that
// produces them.
DspSummary condition_in_place(std::span<float> samples, const common::EnvLookup& env) {
  AudioDspState dsp(AudioDspState::is_agc_on_by_env(env));
  dsp.apply_asr_input_dsp(samples);
  return DspSummary{dsp.agc, dsp.pre_rms(), dsp.post_rms(), dsp.average_gain(), static_cast<double>(dsp.noise)};
}

// What the summary lines of one run say besides its audio.
struct RunSummary {
  // The members that are references point into the running coroutine's locals and request, so a
  // summary must not be kept beyond that run.
  const std::string& trace_id;
  const AudioStats& stats;
  std::uint64_t dropped_frames;
  std::uint64_t audio_kb;
  const DspSummary& dsp;
};

void log_summary(const RunSummary& run, std::string_view provider, std::string_view error_code) {
  log::line(
      format_one_shot_audio_stats_log(run.trace_id, run.stats, run.dropped_frames, run.audio_kb, provider, error_code));
  log::line(format_dsp_summary_log(run.dsp));
}

// After a recognition: the provider of the result, or `failure_provider` with the error's code.
void log_outcome(const RunSummary& run, const AsrResult& result, std::string_view failure_provider) {
  if (result) {
    log_summary(run, result->provider, "none");
  } else {
    // A failed result names no provider, so the caller supplies one; the code label is derived
    // from the error text.
    log_summary(run, failure_provider, classify_error_code_label(result.error()));
  }
}

asio::awaitable<AsrResult> upload_to_service(const OneShotRecognition& recognition, std::vector<std::uint8_t> pcm,
                                             const TranscriptionRequest& request) {
  // The codec switch is read for each upload, and only the Pcm policy sets the chain's last
  // argument.
  const auto policy = opus_codec::resolve_global_asr_codec_policy(recognition.env("ASR_STREAM_CODEC"));
  AsrHttpUploader uploader{recognition.client, recognition.credentials, recognition.encode_ogg_opus,
                           recognition.timings.service_request_timeout};
  auto uploaded = co_await http_attempt_chain(std::move(uploader), std::move(pcm), kBatchRate, request.base_url,
                                              std::nullopt, request.hotwords, request.language, std::nullopt,
                                              policy == opus_codec::AsrCodecPolicy::Pcm);
  if (!uploaded) {
    // Flattens the chain's error into the plain text of AsrResult, the same text from which
    // log_outcome takes the code label.
    co_return std::unexpected(uploaded.error().to_runtime_message());
  }
  log::write("[asr] result received: text_len={}, provider={}", common::utf8::char_count(uploaded->result.text),
             uploaded->result.provider);
  co_return std::move(uploaded->result);
}

}  // namespace

AsrFinalResult AsrOrchestrator::mock_transcription(std::uint64_t sample_count, const common::EnvLookup& env) {
  const std::optional<std::string> configured = env("MOCK_ASR_TEXT");
  std::string text = configured && !common::utf8::trim(*configured).empty() ? *configured
                                                                            : std::string(kMockAsrDefaultText);
  // The sample count is only logged; it has no influence on the text.
  log::write("[asr] Mock 模式: 消费了 {} 帧，返回文本（len={}cp）", sample_count, common::utf8::char_count(text));
  return AsrFinalResult{std::move(text), std::string(kMockProvider), std::nullopt, std::nullopt, std::nullopt};
}

BatchUpload prepare_batch_upload(std::span<const float> samples, std::uint32_t sample_rate,
                                 const common::EnvLookup& env) {
  const bool lowpass = resample_lowpass_enabled_from_env(env("ASR_RESAMPLE_LOWPASS"));
  // A recording already at 16 kHz is copied unchanged, so the low-pass switch has no effect on it.
  if (sample_rate == kBatchRate) {
    return BatchUpload{std::vector<float>(samples.begin(), samples.end()), kBatchRate};
  }
  return BatchUpload{resample_to_target_with_optional_lowpass(samples, sample_rate, kBatchRate, lowpass), kBatchRate};
}

// The figures come from two stages: rate, sample count and levels belong to the recording as
// captured, audio_kb to the 16 kHz copy.
std::string format_one_shot_audio_stats_log(std::string_view trace_id, const AudioStats& stats,
                                            std::uint64_t dropped_frames, std::uint64_t audio_kb,
                                            std::string_view provider, std::string_view error_code) {
  return fmt::format(
      "[asr] audio_stats trace={} total_pcm_ms={} sample_rate={} total_samples={} rms={:.4f} peak={:.4f} "
      "voiced_ratio={:.3f} first_voice_ms={} last_voice_ms={} leading_silence_ms={} trailing_silence_ms={} "
      "dropped_frames={} audio_kb={} asr_provider={} error_code={}",
      trace_id, stats.duration_ms, stats.sample_rate, stats.total_samples, stats.rms, stats.peak, stats.voiced_ratio,
      stats.first_voice_ms, stats.last_voice_end_ms, stats.leading_silence_ms, stats.trailing_silence_ms,
      dropped_frames, audio_kb, provider, error_code);
}

std::string format_dsp_summary_log(const DspSummary& dsp) {
  return fmt::format("[audio-dsp] agc_enabled={} pre_rms={:.4f} post_rms={:.4f} avg_gain={:.3f} noise_est={:.4f}",
                     dsp.agc_enabled, dsp.pre_rms, dsp.post_rms, dsp.avg_gain, dsp.noise_est);
}

asio::awaitable<AsrResult> run_one_shot_transcription(OneShotRecognition recognition, TranscriptionRequest request) {
  const std::vector<float> recording = co_await collect_recording(request.frames);
  // Read after the stream has ended, so that drops during the recording are counted; without a
  // counter the log shows 0.
  const std::uint64_t dropped = request.dropped_frames ? request.dropped_frames->load() : 0;
  // Measured before resampling and gain, which would change the levels and the sample count.
  const AudioStats stats = compute_audio_stats(recording, request.capture_rate);

  BatchUpload batch = prepare_batch_upload(recording, request.capture_rate, recognition.env);
  const DspSummary dsp = condition_in_place(batch.samples, recognition.env);
  // Two bytes per 16-bit sample, rounded down: 10 s at 16 kHz are 160000 samples, 320000 bytes,
  // 312 KB. It is the PCM size, whatever encoding is uploaded.
  const std::uint64_t audio_kb = static_cast<std::uint64_t>(batch.samples.size()) * 2 / 1024;
  const RunSummary summary{request.trace_id, stats, dropped, audio_kb, dsp};

  // Only the exact value "1" counts. The test comes after the processing, so a mock run still
  // consumes the stream and logs real statistics, and before the key test, so it sends nothing
  // even when a key is present.
  if (recognition.env("MOCK_ASR") == "1") {
    log_summary(summary, kMockProvider, "none");
    co_return AsrOrchestrator::mock_transcription(stats.total_samples, recognition.env);
  }

  // Converted after the conditioning, so both upload roads send the adjusted samples.
  std::vector<std::uint8_t> pcm = f32_to_i16le(batch.samples);
  // The presence of a key decides the road. A failure there is returned as it is, without a second
  // try through the service.
  if (request.byok_key) {
    log::line("[asr] BYOK 模式: 直连 Deepgram (post-resample to 16k)");
    DeepgramUpload upload{recognition.client, recognition.deepgram_listen_address,
                          recognition.timings.deepgram_timeout};
    const AsrResult result =
        co_await run_deepgram_upload(std::move(upload), *request.byok_key, request.hotwords, std::move(pcm));
    log_outcome(summary, result, kDeepgramByokProvider);
    co_return result;
  }

  // The PCM can be moved here because the branch above, which also moves it, has returned.
  const AsrResult result = co_await upload_to_service(recognition, std::move(pcm), request);
  log_outcome(summary, result, kServiceFailureProvider);
  co_return result;
}

}  // namespace talvoro::core
