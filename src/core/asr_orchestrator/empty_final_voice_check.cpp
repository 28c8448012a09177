#include "core/asr_orchestrator/empty_final_voice_check.hpp"

#include <algorithm>
#include <vector>

#include "core/asr_orchestrator/audio_stats.hpp"

namespace talvoro::core {
namespace {

// Frames scanned per block: the recording is converted a block at a time, never whole.
constexpr std::size_t kFramesPerBlock = 256;

float sample_at(std::span<const std::uint8_t> bytes, std::size_t index) {
  const auto low = static_cast<std::uint16_t>(bytes[2 * index]);
  const auto high = static_cast<std::uint16_t>(bytes[2 * index + 1]);
  const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
  return static_cast<float>(value) / 32768.0f;
}

}  // namespace

bool streaming_empty_final_buffer_has_voice(std::span<const std::uint8_t> pcm_bytes, std::uint32_t sample_rate) {
  const std::size_t total_samples = pcm_bytes.size() / 2;
  if (total_samples == 0) {
    return false;
  }
  // Blocks hold whole frames, so scanning them one by one counts the same frames as one scan would.
  const std::size_t block_samples = voice_frame_samples(sample_rate) * kFramesPerBlock;
  std::vector<float> block;
  std::uint64_t frames = 0;
  std::uint64_t voiced = 0;
  for (std::size_t start = 0; start < total_samples; start += block_samples) {
    const std::size_t length = std::min(block_samples, total_samples - start);
    block.resize(length);
    for (std::size_t i = 0; i < length; ++i) {
      block[i] = sample_at(pcm_bytes, start + i);
    }
    const VoicedFrames scan = scan_voiced_frames(block, sample_rate);
    frames += scan.frames;
    voiced += scan.voiced;
  }
  const std::uint64_t rate = std::max<std::uint32_t>(sample_rate, 1);
  const std::uint64_t total_ms = static_cast<std::uint64_t>(total_samples) * 1000 / rate;
  return total_ms * voiced / frames >= kEmptyFinalMinVoicedMs;
}

}  // namespace talvoro::core
