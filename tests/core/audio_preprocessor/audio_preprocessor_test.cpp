/*
 * Drives the audio preprocessor from raw frames to 16 kHz, 16-bit PCM chunks on a private
 * io_context, with its switches taken from a fake environment. The preprocess helper queues the
 * frames, closes the input, then runs the preprocessor and a collector together until both finish,
 * so the tests need no threads or sleeps. Silence is put before and after the audio, and the final
 * chunk carries whatever is left plus the tail. Expected sizes follow from that: 1 ms is 16
 * samples, or 32 bytes.
 */
#include "core/audio_preprocessor/audio_preprocessor.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "core/audio_preprocessor/preprocessor_switches.hpp"
#include "support/fake_environment.hpp"
#include "support/log_capture.hpp"
#include "support/test_audio.hpp"

namespace talvoro::core {
namespace {

using testing::LogCapture;

using Variables = std::map<std::string, std::string, std::less<>>;

struct Run {
  std::vector<PreprocessedChunk> chunks;
  // Statistics as the consumer found them when the last chunk arrived.
  std::uint64_t total_blocks_at_last = 0;
  // Both snapshots stay 0 when the run has no markers.
  std::uint64_t pre_rms_at_last = 0;
};

// Runs a preprocessor over `frames` to its end on a private io_context.
Run preprocess(const std::vector<AudioFrame>& frames, std::uint32_t rate, std::uint64_t chunk_ms,
               Variables variables = {}, std::shared_ptr<CaptureMarkers> markers = nullptr,
               std::shared_ptr<std::atomic<std::uint64_t>> dropped = nullptr) {
  boost::asio::io_context io;
  // Nothing reads the channel until io.run(), so it must hold all the frames at once. The extra
  // slot keeps the capacity above zero for an empty list.
  auto input = common::make_channel<AudioFrame>(frames.size() + 1);
  for (const auto& frame : frames) {
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function returning
    // void.
    EXPECT_TRUE(input.sender.try_send(frame).has_value());
  }
  {
    // Moving the sender into this scope destroys it at the closing brace. If it lived on, the
    // preprocessor would keep waiting for frames and the last chunk would not come.
    auto done = std::move(input.sender);  // the capture has stopped: the stream ends after the frames
  }
  auto chunks = spawn_audio_preprocessor_with_chunk_ms(io.get_executor(), std::move(input.receiver), rate, dropped,
                                                       markers, chunk_ms, testing::fake_environment(variables));
  Run run;
  // The coroutine uses the captures through this closure, so the closure must outlive it. Keeping
  // it in a named local does that, as io.run() returns before the local goes away.
  auto collect = [&]() -> boost::asio::awaitable<void> {
    while (auto chunk = co_await chunks.receive()) {
      // Read at this moment, not after the run, to prove the order: values stored only after the
      // last chunk was sent could still be missing here.
      if (chunk->is_last && markers) {
        run.total_blocks_at_last = markers->total_blocks_20ms.load();
        run.pre_rms_at_last = markers->dsp_pre_rms_e6.load();
      }
      run.chunks.push_back(std::move(*chunk));
    }
  };
  boost::asio::co_spawn(io, collect(), boost::asio::detached);
  io.run();
  return run;
}

// Cuts the audio into frames of frame_length samples, the last one shorter if the length does not
// divide evenly. frame_length must not be 0, or the loop would not advance.
std::vector<AudioFrame> frames_of(const std::vector<float>& audio, std::size_t frame_length) {
  std::vector<AudioFrame> frames;
  for (std::size_t at = 0; at < audio.size(); at += frame_length) {
    frames.emplace_back(audio.begin() + static_cast<std::ptrdiff_t>(at),
                        audio.begin() + static_cast<std::ptrdiff_t>(std::min(audio.size(), at + frame_length)));
  }
  return frames;
}

// Also true for an empty buffer, so callers check the size separately.
bool all_zero(const std::vector<std::uint8_t>& bytes) {
  return std::ranges::all_of(bytes, [](std::uint8_t b) { return b == 0; });
}

TEST(AudioPreprocessor, DefaultsAt48kHzLeadWithFourSilentChunksAndEndWithTheTail) {
  const auto speech = testing::sine_wave(440, 0.3f, 48000, 48000);  // 1 s
  const auto run = preprocess(frames_of(speech, 480), 48000, 100);
  // 400 ms lead + 1000 ms audio = 14 full chunks; the last holds the 200 ms tail only.
  ASSERT_EQ(run.chunks.size(), 15u);
  for (std::size_t i = 0; i < 14; ++i) {
    // 100 ms at 16 kHz is 1600 samples of two bytes each.
    EXPECT_EQ(run.chunks[i].pcm.size(), 3200u) << i;
    EXPECT_FALSE(run.chunks[i].is_last);
    EXPECT_EQ(all_zero(run.chunks[i].pcm), i < 4) << i;
  }
  EXPECT_TRUE(run.chunks.back().is_last);
  EXPECT_EQ(run.chunks.back().pcm.size(), 6400u);
  EXPECT_TRUE(all_zero(run.chunks.back().pcm));
}

TEST(AudioPreprocessor, RemainderAndTailShareTheLastChunk) {
  const auto run = preprocess({AudioFrame(480 * 3 + 30, 0.1f)}, 48000, 40, {{"ASR_LEAD_SILENCE_PAD_MS", "0"}});
  // 1470 samples at 48 kHz -> 490 at 16 kHz: no full 640-sample chunk; then 200 ms of tail.
  ASSERT_EQ(run.chunks.size(), 1u);
  EXPECT_TRUE(run.chunks[0].is_last);
  EXPECT_EQ(run.chunks[0].pcm.size(), 2u * (490 + 3200));
  // The 490 audio samples fill the first 980 bytes, and the tail follows directly, with no padding
  // up to a chunk boundary between them.
  EXPECT_FALSE(all_zero(std::vector<std::uint8_t>(run.chunks[0].pcm.begin(), run.chunks[0].pcm.begin() + 980)));
  EXPECT_TRUE(all_zero(std::vector<std::uint8_t>(run.chunks[0].pcm.begin() + 980, run.chunks[0].pcm.end())));
}

// A last chunk is sent even with nothing to put in it, because is_last is how the consumer learns
// of the end. Each frame here is exactly one 100 ms chunk, so no remainder is left over.
TEST(AudioPreprocessor, FramesEndingOnAChunkBoundaryWithNoTailGiveAnEmptyLastChunk) {
  LogCapture logs;
  const auto run = preprocess({AudioFrame(1600, 0.2f), AudioFrame(1600, 0.2f)}, 16000, 100,
                              {{"ASR_TAIL_SILENCE_PAD_MS", "0"}});
  ASSERT_EQ(run.chunks.size(), 4u + 2u + 1u);
  EXPECT_TRUE(run.chunks.back().is_last);
  EXPECT_TRUE(run.chunks.back().pcm.empty());
  EXPECT_EQ(std::ranges::count_if(run.chunks, [](const auto& c) { return c.is_last; }), 1);
  // This line counts the chunks sent before the last one: four of lead and two of audio.
  const auto summary = logs.with_prefix("[audio-preprocessor] pipeline 结束: 6 chunks 已发送 tail_pad_ms=0 ");
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_TRUE(summary[0].contains("[audio-dsp] agc_enabled=true pre_rms=")) << summary[0];
}

TEST(AudioPreprocessor, PadSwitches) {
  // Surrounding spaces and a plus sign are accepted, and 0 turns the lead off. A value above 1000
  // is not clamped but replaced by the default, so "1500" gives 400, as "-5" and "x" do.
  const std::vector<std::tuple<std::string, std::uint64_t>> lead_cases{
      {"250", 250}, {"1500", 400}, {" +100 ", 100}, {"0", 0}, {"-5", 400}, {"x", 400}, {"1000", 1000}};
  for (const auto& [value, expected] : lead_cases) {
    EXPECT_EQ(lead_silence_pad_ms(testing::fake_environment({{"ASR_LEAD_SILENCE_PAD_MS", value}})), expected) << value;
  }
  EXPECT_EQ(lead_silence_pad_ms(testing::fake_environment({})), 400u);
  EXPECT_EQ(tail_silence_pad_ms(testing::fake_environment({})), 200u);
  EXPECT_EQ(tail_silence_pad_ms(testing::fake_environment({{"ASR_TAIL_SILENCE_PAD_MS", "1001"}})), 200u);

  // 250 ms of lead at 100 ms chunks is two chunks of silence.
  const auto run = preprocess({AudioFrame(160, 0.5f)}, 16000, 100, {{"ASR_LEAD_SILENCE_PAD_MS", "250"}});
  ASSERT_EQ(run.chunks.size(), 3u);
  EXPECT_TRUE(all_zero(run.chunks[0].pcm) && all_zero(run.chunks[1].pcm));
}

TEST(AudioPreprocessor, EmptyFramesChangeNothing) {
  // With both pads off, the chunks hold nothing but resampled audio.
  const Variables quiet{{"ASR_LEAD_SILENCE_PAD_MS", "0"}, {"ASR_TAIL_SILENCE_PAD_MS", "0"}};
  // 44.1 kHz does not divide evenly into 16 kHz, so the resampling position has to carry over from
  // frame to frame. An empty frame that reset or advanced it would change the samples after it.
  const auto tone = testing::sine_wave(300, 0.3f, 44100, 4410);
  auto with_gaps = frames_of(tone, 441);
  with_gaps.insert(with_gaps.begin() + 3, AudioFrame{});
  // Index 7 already counts the first gap, so the empty frames stand before the tone's frames 3 and
  // 6.
  with_gaps.insert(with_gaps.begin() + 7, AudioFrame{});
  const auto plain = preprocess(frames_of(tone, 441), 44100, 100, quiet);
  const auto gapped = preprocess(with_gaps, 44100, 100, quiet);
  ASSERT_EQ(plain.chunks.size(), gapped.chunks.size());
  for (std::size_t i = 0; i < plain.chunks.size(); ++i) {
    EXPECT_EQ(plain.chunks[i].pcm, gapped.chunks[i].pcm) << i;
  }
}

TEST(AudioPreprocessor, StatisticsReachTheMarkersBeforeTheLastChunk) {
  auto markers = std::make_shared<CaptureMarkers>();
  auto dropped = std::make_shared<std::atomic<std::uint64_t>>(3);
  LogCapture logs;
  const auto speech = testing::sine_wave(440, 0.3f, 48000, 24000);
  const auto run = preprocess(frames_of(speech, 480), 48000, 100, {}, markers, dropped);
  // 400 ms lead + 500 ms audio + the 200 ms tail, which is not conditioned: 900 ms in 20 ms blocks.
  EXPECT_EQ(run.total_blocks_at_last, 45u);
  EXPECT_GT(run.pre_rms_at_last, 0u);
  EXPECT_EQ(markers->total_blocks_20ms.load(), 45u);
  // Just the 500 ms of tone counts as voiced, 25 blocks of 20 ms; the 20 blocks of lead silence do
  // not.
  EXPECT_EQ(markers->voiced_blocks_20ms.load(), 25u);
  EXPECT_GT(markers->dsp_post_rms_e6.load(), 0u);
  EXPECT_GT(markers->dsp_avg_gain_e3.load(), 0u);
  EXPECT_GT(markers->post_peak_e6.load(), 0u);
  EXPECT_GT(markers->capture_to_preprocessor_in_ms.load(), 0u);
  EXPECT_GT(markers->capture_to_preprocessor_chunk_ms.load(), 0u);
  // Unlike the pipeline summary, this total includes the last chunk: 900 ms gives nine full
  // chunks, and the tail makes ten. The drop count comes from the shared counter passed in.
  EXPECT_TRUE(logs.contains("[audio-preprocessor] 完成: 10 chunks, 丢帧 3 次"));
}

TEST(AudioPreprocessor, LowpassSwitchLogsOnlyWhenDownsampling) {
  {
    LogCapture logs;
    preprocess({AudioFrame(480, 0.1f)}, 48000, 100, {{"ASR_RESAMPLE_LOWPASS", "on"}});
    EXPECT_TRUE(logs.contains("[audio-preprocessor] resample lowpass ON: 48000Hz → 16000Hz, cutoff=7000Hz"));
  }
  // Neither an equal rate nor upsampling needs the filter, so the switch has no effect there. A
  // fresh capture for each rate keeps the runs apart.
  for (std::uint32_t rate : {16000u, 8000u}) {
    LogCapture logs;
    preprocess({AudioFrame(480, 0.1f)}, rate, 100, {{"ASR_RESAMPLE_LOWPASS", "on"}});
    EXPECT_TRUE(logs.with_prefix("[audio-preprocessor] resample lowpass ON").empty()) << rate;
  }
}

TEST(AudioPreprocessor, GoneConsumerEndsTheTaskWithoutALastChunk) {
  boost::asio::io_context io;
  auto input = common::make_channel<AudioFrame>(64);
  auto chunks = spawn_audio_preprocessor_with_chunk_ms(io.get_executor(), std::move(input.receiver), 16000, nullptr,
                                                       nullptr, 100, testing::fake_environment({}));
  // Closed before io.run(), so the task finds its consumer gone at its very first send.
  chunks.close();
  // The sender stays open on purpose: the input does not end, so only the failed send can stop the
  // task.
  ASSERT_TRUE(input.sender.try_send(AudioFrame(1600, 0.1f)).has_value());
  io.run();  // returns: the task ended at its first send instead of waiting for more frames
  // The channel has room for 64 frames, so a refusal here cannot come from a full queue.
  EXPECT_FALSE(input.sender.try_send(AudioFrame(16, 0.1f)).has_value()) << "the task released its input";
}

}  // namespace
}  // namespace talvoro::core
