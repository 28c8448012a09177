/*
 * Turns one task's timing into a flat JSON object, passing the stage stamps on as text without
 * computing durations from them.
 */
#include "core/domain_models/perf_trace.hpp"

namespace talvoro::core {

common::json::Json to_json(const PerfTrace& trace) {
  using common::json::optional_json;
  common::json::Json out;
  out["trace_id"] = trace.trace_id;
  out["task_id"] = trace.task_id;
  // An enumeration, so it needs converting to its word; the result below is already text and may
  // carry an error code after "failed:".
  out["press_type"] = common::json::word_json(trace.press_type);
  out["record_start_at"] = optional_json(trace.record_start_at);
  out["record_end_at"] = optional_json(trace.record_end_at);
  out["asr_start_at"] = optional_json(trace.asr_start_at);
  out["asr_end_at"] = optional_json(trace.asr_end_at);
  out["organize_start_at"] = optional_json(trace.organize_start_at);
  out["organize_end_at"] = optional_json(trace.organize_end_at);
  out["inject_start_at"] = optional_json(trace.inject_start_at);
  out["inject_end_at"] = optional_json(trace.inject_end_at);
  out["result"] = trace.result;
  out["error_code"] = optional_json(trace.error_code);
  return out;
}

}  // namespace talvoro::core
