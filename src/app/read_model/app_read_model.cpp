/*
 * Builds the read model's starting value, wraps it in its shared lock and turns a snapshot into
 * JSON. The conversion takes no lock itself, so a caller passes a copy or holds the lock while it
 * runs.
 */
#include "app/read_model/app_read_model.hpp"

namespace talvoro::app {

using common::json::Json;
using common::json::optional_json;

// The optional fields stay empty, so a fresh model shows null for them.
AppReadModel AppReadModel::initial() {
  AppReadModel model;
  model.current_state = "idle";
  model.version = std::string(kAppVersion);
  return model;
}

Json to_json(const AppReadModel& model) {
  return Json{
      {"current_state", model.current_state},
      {"last_task_trace_id", optional_json(model.last_task_trace_id)},
      {"last_task_result", optional_json(model.last_task_result)},
      {"last_task_press_type", optional_json(model.last_task_press_type)},
      {"last_task_duration_ms", optional_json(model.last_task_duration_ms)},
      {"has_pending_insert", model.has_pending_insert},
      {"pending_insert_text_chars", optional_json(model.pending_insert_text_chars)},
      {"last_error", optional_json(model.last_error)},
      {"version", model.version},
  };
}

// Each call makes a separate model and lock; writer and readers must share one returned pointer.
SharedReadModel make_shared_read_model() {
  return std::make_shared<common::Guarded<AppReadModel, std::shared_mutex>>(AppReadModel::initial());
}

}  // namespace talvoro::app
