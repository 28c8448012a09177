#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/json.hpp"
#include "common/private_files.hpp"

namespace talvoro::core {

// Audio statistics of one streaming recognition, measured by the capture and recognition side and
// written here as given. Levels and gains are scaled to integers (×1,000,000 or ×1,000).
struct AudioPipelineRecord {
  std::string trace_id{};
  bool prewarm = false;  // the capture ran on the prewarmed input unit
  std::uint64_t capture_to_first_cb_ms = 0;
  std::uint64_t first_cb_samples = 0;
  std::uint64_t capture_to_preprocessor_in_ms = 0;
  std::uint64_t capture_to_preprocessor_chunk_ms = 0;
  std::uint64_t capture_to_ws_send_ms = 0;
  std::uint32_t capture_sr = 0;
  std::uint64_t dsp_pre_rms_e6 = 0;
  std::uint64_t dsp_post_rms_e6 = 0;
  std::uint64_t dsp_avg_gain_e3 = 0;
  std::uint64_t dsp_noise_est_e6 = 0;
  std::uint64_t voiced_blocks_20ms = 0;
  std::uint64_t total_blocks_20ms = 0;
  std::uint64_t post_peak_e6 = 0;
  std::uint64_t dropped_frames = 0;
  std::uint64_t keydown_to_play_ms = 0;
  std::uint64_t parked_ms = 0;
  bool stream_rebuilt = false;
  std::uint64_t capture_peak_e6 = 0;
  std::string capture_fmt = "unknown";  // "f32", "i16", "u16" or "unknown"

  bool operator==(const AudioPipelineRecord&) const = default;
};

// All 21 keys in declaration order.
common::json::Json to_json(const AudioPipelineRecord& record);

// Appends one line to "audio_pipeline.jsonl" in `folder`, creating the folder first. Statistics are
// never worth a failure: every error is dropped without a word.
void append_audio_pipeline_record_in(const common::PrivateFolder& folder, const AudioPipelineRecord& record);

}  // namespace talvoro::core
