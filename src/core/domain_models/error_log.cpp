/*
 * Turns one error log line into a JSON object; only the two ids can be absent, the other texts may
 * be empty.
 */
#include "core/domain_models/error_log.hpp"

namespace talvoro::core {

common::json::Json to_json(const ErrorLog& log) {
  common::json::Json out;
  out["trace_id"] = common::json::optional_json(log.trace_id);
  out["task_id"] = common::json::optional_json(log.task_id);
  out["error_code"] = log.error_code;
  out["stage"] = log.stage;
  out["message"] = log.message;
  return out;
}

}  // namespace talvoro::core
