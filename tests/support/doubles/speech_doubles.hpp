#pragma once

// Scriptable stand-ins for the capture front and the recognition, for runtime tests.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/channel.hpp"
#include "core/asr_orchestrator/asr_orchestrator.hpp"
#include "platform/windows/audio/windows_audio_capture.hpp"

namespace talvoro::testing {

// The test's end of a fake capture: it pushes frames and sees whether the session was asked to stop.
struct FakeCaptureFeed {
  common::ChannelSender<core::AudioFrame> frames;
  std::shared_ptr<std::atomic<bool>> stop;
};

struct FakeCapture {
  core::AudioSession session;
  FakeCaptureFeed feed;
};

FakeCapture make_fake_capture(std::uint32_t sample_rate = 48000, std::size_t frame_capacity = 64);

class FakeAudioCapture final : public platform::WindowsAudioCapture {
 public:
  struct Request {
    std::size_t frame_capacity;
    std::optional<std::string> device_id;
  };

  void prewarm(std::size_t frame_capacity, std::optional<std::string> device_id) override;
  common::ChannelReceiver<platform::CaptureStartResult> start_capture_async(
      std::size_t frame_capacity, std::optional<std::string> device_id) override;
  // No thread of the fake holds a channel: there is nothing to end or to wait for.
  void end_captures() override {}
  bool captures_released_by(std::chrono::steady_clock::time_point) override { return true; }

  // The answer of the next start; absent: the capture side gives up without answering.
  std::optional<platform::CaptureStartResult> next_start;
  // When set, the next start is not answered at once: the test answers it later with `answer_held`.
  bool hold_next_answer = false;
  std::vector<Request> prewarms;
  std::vector<Request> starts;

  // A start waits for the test's answer (the start runs on the runtime's thread, the test polls this).
  bool answer_is_held() const;
  // Answers the held start; false when none is held or its answer is no longer awaited.
  bool answer_held(platform::CaptureStartResult answer);

 private:
  mutable std::mutex held_mutex_;
  std::optional<common::ChannelSender<platform::CaptureStartResult>> held_answer_;
};

class FakeStreamingPreconnect final : public core::StreamingPreconnect {
 public:
  explicit FakeStreamingPreconnect(std::shared_ptr<bool> aborted) : aborted_(std::move(aborted)) {}
  void abort() override { *aborted_ = true; }

 private:
  std::shared_ptr<bool> aborted_;
};

class FakeAsrOrchestrator final : public core::AsrOrchestrator {
 public:
  std::unique_ptr<core::StreamingPreconnect> begin_streaming_preconnect_with_context(
      std::string_view base_url, std::string_view trace_id, const std::vector<std::string>& hotwords,
      const core::AsrRequestContext& context) override;
  boost::asio::awaitable<core::AsrResult> run_streaming_transcription_with_context(
      core::StreamingTranscriptionRequest request) override;
  boost::asio::awaitable<core::AsrResult> run_transcription(core::TranscriptionRequest request) override;
  boost::asio::awaitable<void> trigger_rewrite_prewarm(std::string base_url, std::string trace_id) override;

  // What every recognition answers.
  core::AsrResult next_result = std::unexpected(std::string("[ERR_ASR_009] no scripted result"));
  // Written into the stable-partial slot of a streaming run, when set.
  std::optional<std::string> stable_partial;
  // A streaming run that dies: it throws this text instead of answering.
  std::optional<std::string> streaming_throws;
  // A streaming run that reads its frames until their channel ends, as a real stream does, before it
  // answers; `open_streams` counts the runs not yet over (an aborted one is over once it unwound).
  bool streams_read_frames = false;
  std::shared_ptr<std::atomic<int>> open_streams = std::make_shared<std::atomic<int>>(0);

  std::vector<std::string> preconnect_traces;
  std::vector<core::AsrRequestContext> preconnect_contexts;
  std::shared_ptr<bool> last_preconnect_aborted;
  std::vector<std::string> streaming_traces;
  bool last_streaming_had_preconnect = false;
  struct OneShotCall {
    std::string trace_id;
    std::string language;
    std::optional<std::string> byok_key;
  };
  std::vector<OneShotCall> one_shot_calls;
  std::vector<std::string> prewarm_traces;
};

}  // namespace talvoro::testing
