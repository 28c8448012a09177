#include "app/read_model/event_payloads.hpp"

namespace talvoro::app {

using common::json::Json;
using common::json::optional_json;
using common::json::optional_word_json;

Json to_json(const TaskStatePayload& payload) {
  return Json{{"state", payload.state},
              {"trace_id", payload.trace_id},
              {"domain", optional_word_json(payload.domain)},
              {"press_type", optional_json(payload.press_type)}};
}

Json to_json(const ErrorNoticePayload& payload) {
  return Json{{"code", payload.code}, {"message", payload.message}};
}

Json to_json(const HelpMeDoTaskUpsertPayload& payload) {
  return Json{{"task", to_json(payload.task)}, {"counters", to_json(payload.counters)}};
}

Json to_json(const HelpMeDoTaskRemovedPayload& payload) {
  return Json{{"task_id", payload.task_id}, {"counters", to_json(payload.counters)}};
}

Json to_json(const WaitingInsertChangedPayload& payload) {
  return Json{{"has_pending", payload.has_pending},
              {"text_chars", optional_json(payload.text_chars)},
              {"display_surface", payload.display_surface}};
}

Json to_json(const RecentTextResultAddedPayload& payload) { return Json{{"result", to_json(payload.result)}}; }

Json to_json(const ResultCardInsertFailedPayload& payload) { return Json{{"text_chars", payload.text_chars}}; }

Json to_json(const PermissionGuidanceRequestedPayload& payload) { return Json{{"kind", payload.kind}}; }

}  // namespace talvoro::app
