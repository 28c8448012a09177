#pragma once

// The per-recording preprocessor task: capture frames in, fixed-size 16 kHz 16-bit chunks out, with
// lead and tail silence, the optional low-pass, resampling and input conditioning. Every chunk but the
// last holds exactly chunk_ms x 16 samples; the last (`is_last`) holds the remainder and the tail
// silence and may be empty. The conditioning statistics reach the markers before the last chunk.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "common/channel.hpp"
#include "common/environment.hpp"
#include "core/audio_capture/audio_session.hpp"
#include "core/audio_capture/capture_markers.hpp"

namespace talvoro::core {

struct PreprocessedChunk {
  std::vector<std::uint8_t> pcm;  // 16 kHz mono, signed 16-bit little-endian
  bool is_last = false;
};

inline constexpr std::size_t kPreprocessedChunkQueueCapacity = 64;

// Spawns the task on `executor` (the task's handle is not kept) and returns the chunk stream. A consumer
// that drops the receiver ends the task quietly. `env` supplies "ASR_LEAD_SILENCE_PAD_MS" (read at
// start), "ASR_TAIL_SILENCE_PAD_MS" (read when the input ends), "ASR_RESAMPLE_LOWPASS" and
// "ASR_INPUT_AGC".
common::ChannelReceiver<PreprocessedChunk> spawn_audio_preprocessor_with_chunk_ms(
    const boost::asio::any_io_executor& executor, AudioFrameReceiver frames, std::uint32_t input_rate,
    std::shared_ptr<std::atomic<std::uint64_t>> dropped_frames, std::shared_ptr<CaptureMarkers> markers,
    std::uint64_t chunk_ms, common::EnvLookup env = common::process_environment());

}  // namespace talvoro::core
