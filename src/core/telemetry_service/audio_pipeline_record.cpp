/*
 * Turns the audio statistics of one recognition into a JSON object and appends it as a line to the
 * audio pipeline telemetry file.
 */
#include "core/telemetry_service/audio_pipeline_record.hpp"

#include "common/private_files.hpp"
#include "core/telemetry_service/json_lines_file.hpp"
#include "core/telemetry_service/telemetry_files.hpp"

namespace talvoro::core {

// Fields are copied by hand, so a new one in the record stays out of the file until it is added
// here. Values are written unconditionally: an unmeasured number appears as 0, not as a missing
// key.
common::json::Json to_json(const AudioPipelineRecord& record) {
  common::json::Json out;
  out["trace_id"] = record.trace_id;
  out["prewarm"] = record.prewarm;
  out["capture_to_first_cb_ms"] = record.capture_to_first_cb_ms;
  out["first_cb_samples"] = record.first_cb_samples;
  out["capture_to_preprocessor_in_ms"] = record.capture_to_preprocessor_in_ms;
  out["capture_to_preprocessor_chunk_ms"] = record.capture_to_preprocessor_chunk_ms;
  out["capture_to_ws_send_ms"] = record.capture_to_ws_send_ms;
  out["capture_sr"] = record.capture_sr;
  out["dsp_pre_rms_e6"] = record.dsp_pre_rms_e6;
  out["dsp_post_rms_e6"] = record.dsp_post_rms_e6;
  out["dsp_avg_gain_e3"] = record.dsp_avg_gain_e3;
  out["dsp_noise_est_e6"] = record.dsp_noise_est_e6;
  out["voiced_blocks_20ms"] = record.voiced_blocks_20ms;
  out["total_blocks_20ms"] = record.total_blocks_20ms;
  out["post_peak_e6"] = record.post_peak_e6;
  out["dropped_frames"] = record.dropped_frames;
  out["keydown_to_play_ms"] = record.keydown_to_play_ms;
  out["parked_ms"] = record.parked_ms;
  out["stream_rebuilt"] = record.stream_rebuilt;
  out["capture_peak_e6"] = record.capture_peak_e6;
  out["capture_fmt"] = record.capture_fmt;
  return out;
}

// Can block: the append waits its turn among this process's writers and then, for a limited time,
// for a lock held by another process.
void append_audio_pipeline_record_in(const common::PrivateFolder& folder, const AudioPipelineRecord& record) {
  if (!common::create_private_directory(folder)) {
    return;
  }
  (void)append_json_line_text(folder, kAudioPipelineFileName, common::json::dump(to_json(record)));
}

}  // namespace talvoro::core
