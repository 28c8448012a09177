/*
 * Turns an analysis request into the JSON object to be posted, adding the optional keys only when
 * they hold a value.
 */
#include "core/auto_dict_analyze_client/analyze_request.hpp"

namespace talvoro::core {

common::json::Json to_json(const AnalyzeRequest& request) {
  common::json::Json out{{"trace_id", request.trace_id},
                         {"app_name", request.app_name},
                         {"window_title", request.window_title},
                         {"original_inserted_text", request.original_inserted_text},
                         {"current_input_text", request.current_input_text}};
  // A known but empty cursor text is still written as "", which keeps it distinct from an unknown
  // one.
  if (request.cursor_before) {
    out["cursor_before"] = *request.cursor_before;
  }
  if (request.cursor_after) {
    out["cursor_after"] = *request.cursor_after;
  }
  out["trigger_reason"] = request.trigger_reason;
  return out;
}

}  // namespace talvoro::core
