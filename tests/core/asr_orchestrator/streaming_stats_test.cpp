/*
 * Pins down the exact text of two log lines, the field order of the audio pipeline record, and the
 * rule that decides whether a recording with an empty final text held any voice. The log tests
 * fill plain structs and mostly compare whole strings, so a renamed, moved or dropped field fails
 * here. The voice tests synthesise 16-bit PCM with a known number of loud 20 ms frames, close to
 * the limits for duration and level.
 */
#include "core/asr_orchestrator/streaming_stats.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/asr_orchestrator/empty_final_voice_check.hpp"
#include "support/test_audio.hpp"

namespace talvoro::core {
namespace {

// A default-constructed struct is not blank throughout: final_path starts as failed and the target
// rate as 16000. Counts print 0, while unset times and texts print none.
TEST(StreamingStatsLog, FreshStatisticsPrintNoneForEverythingUnset) {
  EXPECT_EQ(format_streaming_stats_log("trace-1", StreamingStats{}),
            "[asr-stream] stats trace=trace-1 streaming_enabled=true ws_connect_ms=none first_audio_chunk_ms=none "
            "chunk_count=0 total_audio_ms=0 partial_count=0 first_partial_ms=none final_ms=none primary_path=none "
            "fallback_path=none final_path=failed upstream_error_code=none final_text_len=0 fallback_to_batch=false "
            "fallback_reason=none dropped_frames=0 preprocessor_source_sr=0 preprocessor_target_sr=16000");
}

TEST(StreamingStatsLog, FilledStatisticsPrintTheirValues) {
  // The zero in first_audio_chunk_ms matters: a measured 0 must print as 0, because none is
  // reserved for a value that was never set.
  const StreamingStats stats{.ws_connect_ms = 12,
                             .first_audio_chunk_ms = 0,
                             .first_partial_ms = 340,
                             .final_ms = 1200,
                             .primary_path = "opus_streaming",
                             .fallback_path = "pcm_http",
                             .final_path = "pcm_http",
                             .upstream_error_code = "opus_encode:encode_failed",
                             .fallback_reason = "final_error",
                             .chunk_count = 9,
                             .total_audio_ms = 900,
                             .partial_count = 4,
                             .final_text_len = 11,
                             .dropped_frames = 2,
                             .preprocessor_source_sr = 48000,
                             .fallback_to_batch = true};
  EXPECT_EQ(format_streaming_stats_log("t", stats),
            "[asr-stream] stats trace=t streaming_enabled=true ws_connect_ms=12 first_audio_chunk_ms=0 chunk_count=9 "
            "total_audio_ms=900 partial_count=4 first_partial_ms=340 final_ms=1200 primary_path=opus_streaming "
            "fallback_path=pcm_http final_path=pcm_http upstream_error_code=opus_encode:encode_failed final_text_len=11 "
            "fallback_to_batch=true fallback_reason=final_error dropped_frames=2 preprocessor_source_sr=48000 "
            "preprocessor_target_sr=16000");
}

TEST(AudioPipelineMarkersLog, UnsetMarksPrintNoneAndTheFirstCallbackLastsItsSamples) {
  CaptureMarkers markers;
  markers.prewarm = true;
  markers.first_cb_samples = 480;
  markers.capture_to_preprocessor_chunk_ms = 31;
  markers.parked_ms = 0;
  // The duration is derived from the callback size and the rate: 480 samples x 1000 / 48000 Hz =
  // 10 ms.
  EXPECT_EQ(format_audio_pipeline_markers_log("trace-2", markers, 48000),
            "[audio-pipeline] trace=trace-2 prewarm=true capture_to_first_cb_ms=none first_cb_samples=480 "
            "first_cb_duration_ms=10 capture_to_preprocessor_in_ms=none capture_to_preprocessor_chunk_ms=31 "
            "capture_to_ws_send_ms=none capture_sr=48000 parked_ms=0 stream_rebuilt=false");

  // A rate of 0 gives a duration of 0 instead of a division by zero. The spaces around the
  // searched text keep it from matching part of a longer number.
  EXPECT_NE(format_audio_pipeline_markers_log("t", markers, 0).find(" first_cb_duration_ms=0 "), std::string::npos);
  // The product of samples and 1000 does not fit into 64 bits here. Held at the maximum
  // 18446744073709551615 and divided by 1000 Hz it gives 18446744073709551, whereas a product that
  // wrapped round would end in 550.
  markers.first_cb_samples = std::numeric_limits<std::uint64_t>::max();
  const std::string saturated = format_audio_pipeline_markers_log("t", markers, 1000);
  EXPECT_NE(saturated.find(" first_cb_duration_ms=18446744073709551 "), std::string::npos) << saturated;
}

// Each number is different, so two swapped numeric fields show up. The expected record is built by
// position, which makes this the check on its field order; 44100 and 16 come from the arguments,
// not from the markers.
TEST(AudioPipelineRecordOf, CarriesEveryMarkAndStatistic) {
  CaptureMarkers markers;
  markers.prewarm = true;
  markers.capture_to_first_cb_ms = 1;
  markers.first_cb_samples = 2;
  markers.capture_to_preprocessor_in_ms = 3;
  markers.capture_to_preprocessor_chunk_ms = 4;
  markers.capture_to_ws_send_ms = 5;
  markers.dsp_pre_rms_e6 = 6;
  markers.dsp_post_rms_e6 = 7;
  markers.dsp_avg_gain_e3 = 8;
  markers.dsp_noise_est_e6 = 9;
  markers.voiced_blocks_20ms = 10;
  markers.total_blocks_20ms = 11;
  markers.post_peak_e6 = 12;
  markers.keydown_to_play_ms = 13;
  markers.parked_ms = 14;
  markers.stream_rebuilt = true;
  markers.capture_peak_e6 = 15;
  markers.capture_fmt = CaptureFormat::I16;
  EXPECT_EQ(audio_pipeline_record_of("trace-3", markers, 44100, 16),
            (AudioPipelineRecord{"trace-3", true, 1, 2, 3, 4, 5, 44100, 6, 7, 8, 9, 10, 11, 12, 16, 13, 14, true, 15, "i16"}));
  markers.capture_fmt = CaptureFormat::Unsupported;
  EXPECT_EQ(audio_pipeline_record_of("t", markers, 0, 0).capture_fmt, "unknown");
}

// Two seconds at 16 kHz (100 frames of 20 ms) with `voiced` frames at `level`, the rest silent.
std::vector<std::uint8_t> two_seconds_with_voiced_frames(std::size_t voiced, std::int16_t level) {
  std::vector<std::int16_t> samples(32000, 0);
  for (std::size_t frame = 0; frame < voiced; ++frame) {
    for (std::size_t i = 0; i < 320; ++i) {
      // Voiced frames take every second slot of 320 samples, starting at 0, 640, 1280 and so on,
      // so at most 50 fit into the buffer. Flipping the sign from sample to sample makes the RMS
      // equal to the level, with a mean of zero.
      samples[frame * 640 + i] = static_cast<std::int16_t>(i % 2 == 0 ? level : -level);
    }
  }
  return testing::to_i16le_bytes(samples);
}

TEST(StreamingEmptyFinalVoiceCheck, NeedsAHundredAndTwentyMillisecondsOfVoicedFrames) {
  struct Case {
    std::size_t voiced_frames;
    std::int16_t level;
    bool voiced;
  };
  // The level rows straddle the RMS limit with the same 6 frames: 328 / 32768 is about 0.01001 and
  // 327 / 32768 about 0.00998.
  const Case cases[] = {
      {6, 3000, true},   // 2000 ms x 6 / 100 = 120 ms
      {5, 3000, false},  // 100 ms
      {6, 328, true},    // RMS just above 0.01
      {6, 327, false},   // just below
      {0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.voiced_frames << " frames at " << c.level);
    EXPECT_EQ(streaming_empty_final_buffer_has_voice(two_seconds_with_voiced_frames(c.voiced_frames, c.level), 16000),
              c.voiced);
  }
}

TEST(StreamingEmptyFinalVoiceCheck, LongRecordingsCountEveryFrameOnce) {
  // Ten seconds: 500 frames, so 6 voiced frames are exactly 120 ms; they sit past the first few seconds.
  for (const auto& [voiced, expected] : {std::pair<std::size_t, bool>{6, true}, {5, false}}) {
    std::vector<std::int16_t> samples(160000, 0);
    for (std::size_t frame = 0; frame < voiced; ++frame) {
      for (std::size_t i = 0; i < 320; ++i) {
        // The loud frames are 490, 488 and so on downwards, close to the end of the buffer. A
        // check that looked only at the start would miss the 6 frames, and one that counted frames
        // twice would accept the 5, which last 10000 ms x 5 / 500 = 100 ms.
        samples[(490 - 2 * frame) * 320 + i] = 3000;
      }
    }
    EXPECT_EQ(streaming_empty_final_buffer_has_voice(testing::to_i16le_bytes(samples), 16000), expected) << voiced;
  }
}

TEST(StreamingEmptyFinalVoiceCheck, EmptyOddAndDegenerateBuffers) {
  EXPECT_FALSE(streaming_empty_final_buffer_has_voice({}, 16000));
  const std::vector<std::uint8_t> one_byte{0x7f};
  EXPECT_FALSE(streaming_empty_final_buffer_has_voice(one_byte, 16000));
  const std::vector<std::int16_t> constant(32000, 3000);
  auto loud = testing::to_i16le_bytes(constant);
  EXPECT_TRUE(streaming_empty_final_buffer_has_voice(loud, 16000));
  auto silent_with_odd = two_seconds_with_voiced_frames(0, 0);
  silent_with_odd.push_back(0x7f);  // a trailing odd byte is no sample
  EXPECT_FALSE(streaming_empty_final_buffer_has_voice(silent_with_odd, 16000));
  // A rate below 2 counts as 1: every sample is a frame of its own, and the buffer lasts seconds.
  EXPECT_TRUE(streaming_empty_final_buffer_has_voice(loud, 0));
}

}  // namespace
}  // namespace talvoro::core
