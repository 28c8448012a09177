#pragma once

// One-shot recognition of a finished recording: collect the capture's frames, measure them at the
// capture rate, bring them to 16 kHz and condition them (no silence pads), then recognise them by the
// first of: the development mock ("MOCK_ASR" exactly "1"), the user's own Deepgram key, or the voice
// service's HTTP upload (Ogg Opus, then PCM). Every run logs the two audio summary lines.

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/environment.hpp"
#include "core/asr_orchestrator/asr_http_upload.hpp"
#include "core/asr_orchestrator/asr_orchestrator.hpp"
#include "core/asr_orchestrator/audio_stats.hpp"
#include "core/http_client/http_client.hpp"
#include "core/http_client/proxy_credentials.hpp"

namespace talvoro::core {

inline constexpr std::string_view kMockAsrDefaultText = "这是一段测试语音输入";

struct OneShotTimings {
  std::chrono::milliseconds deepgram_timeout{std::chrono::seconds{30}};
  std::chrono::milliseconds service_request_timeout{std::chrono::seconds{30}};  // per upload request
};

// What a one-shot recognition goes through.
struct OneShotRecognition {
  http::HttpClient client;  // the program's shared client
  std::shared_ptr<const http::ProxyCredentials> credentials;
  OggOpusUploadEncoder encode_ogg_opus;
  std::string deepgram_listen_address;
  common::EnvLookup env;  // "MOCK_ASR", "MOCK_ASR_TEXT", "ASR_RESAMPLE_LOWPASS", "ASR_INPUT_AGC", "ASR_STREAM_CODEC"
  OneShotTimings timings{};
};

struct BatchUpload {
  std::vector<float> samples;  // at `sample_rate`
  std::uint32_t sample_rate = 16000;
};

// The samples at 16 kHz: copied at 16000 Hz, otherwise resampled, through the anti-alias low-pass when
// "ASR_RESAMPLE_LOWPASS" switches it on.
BatchUpload prepare_batch_upload(std::span<const float> samples, std::uint32_t sample_rate,
                                 const common::EnvLookup& env);

// What the conditioning did, for its summary line.
struct DspSummary {
  bool agc_enabled = true;
  double pre_rms = 0.0;
  double post_rms = 0.0;
  double avg_gain = 1.0;
  double noise_est = 0.0;
};

// "[asr] audio_stats trace=… total_pcm_ms=… … asr_provider=… error_code=…".
std::string format_one_shot_audio_stats_log(std::string_view trace_id, const AudioStats& stats,
                                            std::uint64_t dropped_frames, std::uint64_t audio_kb,
                                            std::string_view provider, std::string_view error_code);
// "[audio-dsp] agc_enabled=… pre_rms=… post_rms=… avg_gain=… noise_est=…".
std::string format_dsp_summary_log(const DspSummary& dsp);

boost::asio::awaitable<AsrResult> run_one_shot_transcription(OneShotRecognition recognition,
                                                             TranscriptionRequest request);

}  // namespace talvoro::core
