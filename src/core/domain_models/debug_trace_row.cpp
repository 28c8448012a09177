/*
 * Turns one stored timing-trace row into a flat JSON object for the pages, copying values as they
 * are and computing nothing.
 */
#include "core/domain_models/debug_trace_row.hpp"

namespace talvoro::core {

common::json::Json to_json(const DebugTraceRow& row) {
  using common::json::optional_json;
  common::json::Json out;
  out["id"] = row.id;
  out["trace_id"] = row.trace_id;
  out["task_id"] = row.task_id;
  // Already text here, so it is copied without a check against the press type words.
  out["press_type"] = row.press_type;
  out["result"] = row.result;
  out["error_code"] = optional_json(row.error_code);
  // A duration of 0 stays a number and so differs from an absent one, which becomes null.
  out["asr_duration_ms"] = optional_json(row.asr_duration_ms);
  out["organize_duration_ms"] = optional_json(row.organize_duration_ms);
  out["inject_duration_ms"] = optional_json(row.inject_duration_ms);
  out["total_duration_ms"] = optional_json(row.total_duration_ms);
  out["asr_provider"] = optional_json(row.asr_provider);
  out["llm_provider"] = optional_json(row.llm_provider);
  out["route_domain"] = optional_json(row.route_domain);
  out["route_scene"] = optional_json(row.route_scene);
  out["prompt_version"] = optional_json(row.prompt_version);
  out["created_at"] = row.created_at;
  return out;
}

}  // namespace talvoro::core
