#pragma once

// The synchronous heart of the preprocessor: capture frames (mono f32 at the device rate) in, 16 kHz
// 16-bit little-endian chunks of a fixed size out, with the lead silence already queued, the optional
// anti-alias low-pass, linear resampling and input conditioning, and the statistics of what it sent.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/audio_capture/capture_markers.hpp"
#include "core/audio_dsp/audio_dsp_state.hpp"
#include "core/audio_preprocessor/lowpass_cascade.hpp"
#include "core/audio_preprocessor/resample.hpp"

namespace talvoro::core {

inline constexpr std::uint32_t kPreprocessedRate = 16000;
inline constexpr double kStreamingLowpassCutoffHz = 7000.0;

// max(1, chunk_ms x 16).
std::size_t chunk_size_for(std::uint64_t chunk_ms);

class ChunkAssembler {
 public:
  struct Options {
    std::uint32_t input_rate = 48000;
    std::uint64_t chunk_ms = 100;
    std::uint64_t lead_pad_ms = 0;
    bool lowpass = false;  // applies only when the input rate is above 16 kHz
    bool agc = true;
  };

  explicit ChunkAssembler(const Options& options);

  // Low-pass (when on) and resampling of one frame into the 16 kHz buffer; an empty frame changes
  // nothing. The frame is filtered in place.
  void push_frame(std::span<float> frame);

  // The next full chunk of the buffer, conditioned and converted; none while less than a chunk waits.
  std::optional<std::vector<std::uint8_t>> next_chunk();

  // The end of input: whatever remains, conditioned and converted, followed by `tail_ms` of silence that
  // is not conditioned. May be empty.
  std::vector<std::uint8_t> finish(std::uint64_t tail_ms);

  // Writes the conditioning statistics into the capture's markers.
  void store_statistics(CaptureMarkers& markers) const;

  bool lowpass_active() const { return lowpass_.has_value(); }
  std::size_t chunk_size() const { return chunk_size_; }
  const AudioDspState& dsp() const { return dsp_; }

 private:
  std::vector<std::uint8_t> condition_and_convert(std::span<float> samples);

  std::size_t chunk_size_;
  StreamingLinearResampler resampler_;
  std::optional<LowpassCascade> lowpass_;
  AudioDspState dsp_;
  std::vector<float> buffer_;
  std::size_t buffer_read_ = 0;  // samples before this offset were sent
  std::uint64_t voiced_blocks_ = 0;
  std::uint64_t total_blocks_ = 0;
  float post_peak_ = 0.0f;
};

}  // namespace talvoro::core
