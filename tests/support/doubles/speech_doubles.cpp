/*
 * Plays the capture side and the recognition side of speech input with channels and preset
 * answers. A fake capture is one channel split in two: the session reads frames that the test
 * sends through the feed, and both share the stop flag. A capture start is answered through its
 * own channel at once, later by the test, or not at all. Recognition runs record their request,
 * then return the preset result or throw.
 */
#include "support/doubles/speech_doubles.hpp"

#include <stdexcept>
#include <utility>

namespace talvoro::testing {

FakeCapture make_fake_capture(std::uint32_t sample_rate, std::size_t frame_capacity) {
  auto channel = common::make_channel<core::AudioFrame>(frame_capacity);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  core::AudioSession session{stop, std::move(channel.receiver), std::make_shared<std::atomic<std::uint64_t>>(0),
                             nullptr, sample_rate};
  return FakeCapture{std::move(session), FakeCaptureFeed{std::move(channel.sender), stop}};
}

void FakeAudioCapture::prewarm(std::size_t frame_capacity, std::optional<std::string> device_id) {
  prewarms.push_back(Request{frame_capacity, std::move(device_id)});
}

common::ChannelReceiver<platform::CaptureStartResult> FakeAudioCapture::start_capture_async(
    std::size_t frame_capacity, std::optional<std::string> device_id) {
  starts.push_back(Request{frame_capacity, std::move(device_id)});
  // Room for one answer lets try_send succeed before the caller has begun to wait on the receiver.
  auto answer = common::make_channel<platform::CaptureStartResult>(1);
  // The exchange clears the flag, so one start is held and the following one is answered normally;
  // next_start is kept for that one.
  if (std::exchange(hold_next_answer, false)) {
    std::lock_guard lock(held_mutex_);
    held_answer_ = answer.sender;
  } else if (next_start) {
    (void)answer.sender.try_send(std::move(*next_start));
    // An answer serves a single start: without a new one, the next start ends empty.
    next_start.reset();
  }
  return std::move(answer.receiver);  // the sender goes here, so an unanswered start ends empty
}

bool FakeAudioCapture::answer_is_held() const {
  std::lock_guard lock(held_mutex_);
  return held_answer_.has_value();
}

bool FakeAudioCapture::answer_held(platform::CaptureStartResult answer) {
  std::lock_guard lock(held_mutex_);
  return held_answer_ && held_answer_->try_send(std::move(answer)).has_value();
}

std::unique_ptr<core::StreamingPreconnect> FakeAsrOrchestrator::begin_streaming_preconnect_with_context(
    std::string_view, std::string_view trace_id, const std::vector<std::string>&,
    const core::AsrRequestContext& context) {
  preconnect_traces.emplace_back(trace_id);
  preconnect_contexts.push_back(context);
  // A new flag for each preconnect keeps an earlier abort from showing on a later one, and the
  // test can read it after the preconnect is destroyed.
  last_preconnect_aborted = std::make_shared<bool>(false);
  return std::make_unique<FakeStreamingPreconnect>(last_preconnect_aborted);
}

boost::asio::awaitable<core::AsrResult> FakeAsrOrchestrator::run_streaming_transcription_with_context(
    core::StreamingTranscriptionRequest request) {
  struct OpenStream {
    std::shared_ptr<std::atomic<int>> count;
    ~OpenStream() { --*count; }
  };
  ++*open_streams;
  // The destructor lowers the count on return, on a throw and when the coroutine is destroyed
  // while suspended. Its own shared pointer keeps the counter alive.
  const OpenStream open{open_streams};
  streaming_traces.push_back(request.trace_id);
  last_streaming_had_preconnect = request.preconnect != nullptr;
  // Written before the throw below, so a test can script a run that dies after showing partial
  // text.
  if (stable_partial && request.stable_partial) {
    request.stable_partial->replace(*stable_partial);
  }
  if (streaming_throws) {
    throw std::runtime_error(*streaming_throws);
  }
  while (streams_read_frames) {
    const std::optional<core::AudioFrame> frame = co_await request.frames.receive();
    if (!frame) {
      break;
    }
  }
  co_return next_result;
}

boost::asio::awaitable<core::AsrResult> FakeAsrOrchestrator::run_transcription(core::TranscriptionRequest request) {
  one_shot_calls.push_back(OneShotCall{request.trace_id, request.language, request.byok_key});
  co_return next_result;
}

boost::asio::awaitable<void> FakeAsrOrchestrator::trigger_rewrite_prewarm(std::string, std::string trace_id) {
  prewarm_traces.push_back(std::move(trace_id));
  co_return;
}

}  // namespace talvoro::testing
