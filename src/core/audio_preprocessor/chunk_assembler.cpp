/*
 * Turns frames of arbitrary length into chunks of one size. Frames are filtered and resampled onto
 * the end of a float buffer; a read offset walks through it as chunks are taken, and conditioning
 * happens in place on the samples leaving. Callers drain `next_chunk` after each push, then call
 * `finish` once, and read the statistics after that.
 */
#include "core/audio_preprocessor/chunk_assembler.hpp"

#include <algorithm>
#include <cmath>

namespace talvoro::core {

namespace {

constexpr std::size_t kVoicedBlockSamples = 320;  // 20 ms
constexpr double kVoicedRms = 0.01;

// Converting a negative, infinite or NaN value to unsigned would be undefined, so those become 0;
// the rest are truncated, 0.5 at 1e6 giving 500000.
std::uint64_t scaled_statistic(double value, double scale) {
  const double scaled = value * scale;
  return std::isfinite(scaled) && scaled > 0 ? static_cast<std::uint64_t>(scaled) : 0;
}

}  // namespace

std::size_t chunk_size_for(std::uint64_t chunk_ms) {
  // 100 ms gives 1600 samples. The minimum of 1 matters for 0 ms: a zero size would let
  // `next_chunk` return empty chunks forever.
  return std::max<std::size_t>(1, static_cast<std::size_t>(chunk_ms * kPreprocessedRate / 1000));
}

ChunkAssembler::ChunkAssembler(const Options& options)
    : chunk_size_(chunk_size_for(options.chunk_ms)),
      resampler_(options.input_rate, kPreprocessedRate),
      dsp_(options.agc) {
  buffer_.reserve(3 * chunk_size_);
  // The pad is rounded down to whole chunks, so 450 ms at 100 ms per chunk queues four, or 6400
  // zeros. These pass through conditioning and count in the statistics, unlike the tail silence.
  const std::uint64_t lead_blocks =
      options.lead_pad_ms == 0 || options.chunk_ms == 0 ? 0 : options.lead_pad_ms / options.chunk_ms;
  buffer_.resize(static_cast<std::size_t>(lead_blocks) * chunk_size_, 0.0f);
  if (options.lowpass && options.input_rate > kPreprocessedRate) {
    lowpass_.emplace(kStreamingLowpassCutoffHz, options.input_rate);
  }
}

void ChunkAssembler::push_frame(std::span<float> frame) {
  if (frame.empty()) {
    return;
  }
  // Filtering must precede resampling, since aliases folded into the band cannot be filtered out
  // afterwards.
  if (lowpass_) {
    lowpass_->process(frame);
  }
  // Drop what was sent before growing the buffer again, so its storage is reused.
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(buffer_read_));
  buffer_read_ = 0;
  resampler_.process(frame, buffer_);
}

std::optional<std::vector<std::uint8_t>> ChunkAssembler::next_chunk() {
  // The offset never passes the buffer's end, so this unsigned subtraction cannot wrap.
  if (buffer_.size() - buffer_read_ < chunk_size_) {
    return std::nullopt;
  }
  const std::span<float> samples(buffer_.data() + buffer_read_, chunk_size_);
  buffer_read_ += chunk_size_;
  return condition_and_convert(samples);
}

std::vector<std::uint8_t> ChunkAssembler::finish(std::uint64_t tail_ms) {
  std::vector<std::uint8_t> pcm;
  if (buffer_.size() > buffer_read_) {
    pcm = condition_and_convert(std::span<float>(buffer_.data() + buffer_read_, buffer_.size() - buffer_read_));
  }
  buffer_.clear();
  buffer_read_ = 0;
  // 16 samples per ms at two bytes each: 200 ms appends 6400 zero bytes.
  pcm.resize(pcm.size() + 2 * static_cast<std::size_t>(tail_ms * 16), 0);
  return pcm;
}

std::vector<std::uint8_t> ChunkAssembler::condition_and_convert(std::span<float> samples) {
  dsp_.apply_asr_input_dsp(samples);
  // Blocks restart with each chunk, and a short one counts as a whole: a 30 ms chunk of 480
  // samples adds two, of 320 and 160. Levels are measured after the gain.
  for (std::size_t at = 0; at < samples.size(); at += kVoicedBlockSamples) {
    const auto block = samples.subspan(at, std::min(kVoicedBlockSamples, samples.size() - at));
    double energy = 0.0;
    for (float x : block) {
      post_peak_ = std::max(post_peak_, std::fabs(x));
      energy += static_cast<double>(x) * static_cast<double>(x);
    }
    if (std::sqrt(energy / static_cast<double>(block.size())) > kVoicedRms) {
      ++voiced_blocks_;
    }
    ++total_blocks_;
  }
  return f32_to_i16le(samples);
}

void ChunkAssembler::store_statistics(CaptureMarkers& markers) const {
  markers.dsp_pre_rms_e6.store(scaled_statistic(dsp_.pre_rms(), 1e6));
  markers.dsp_post_rms_e6.store(scaled_statistic(dsp_.post_rms(), 1e6));
  markers.dsp_avg_gain_e3.store(scaled_statistic(dsp_.average_gain(), 1e3));
  markers.dsp_noise_est_e6.store(scaled_statistic(dsp_.noise, 1e6));
  markers.post_peak_e6.store(scaled_statistic(post_peak_, 1e6));
  markers.voiced_blocks_20ms.store(voiced_blocks_);
  markers.total_blocks_20ms.store(total_blocks_);
}

}  // namespace talvoro::core
