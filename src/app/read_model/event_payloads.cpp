/*
 * Turns the runtime's event payloads into JSON objects, with one overload per payload type so that
 * `emit_event` selects the right one from its argument. Most payloads are a single literal; the
 * result card is built key by key because some of its keys have to be missing rather than null.
 */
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

// Task and counters are core types, so these unqualified calls reach their overloads through
// argument-dependent lookup.
Json to_json(const HelpMeDoTaskUpsertPayload& payload) {
  return Json{{"task", to_json(payload.task)}, {"counters", to_json(payload.counters)}};
}

Json to_json(const HelpMeDoTaskRemovedPayload& payload) {
  return Json{{"task_id", payload.task_id}, {"counters", to_json(payload.counters)}};
}

// The flag and the count are written independently; whoever fills the payload keeps them in
// agreement.
Json to_json(const WaitingInsertChangedPayload& payload) {
  return Json{{"has_pending", payload.has_pending},
              {"text_chars", optional_json(payload.text_chars)},
              {"display_surface", payload.display_surface}};
}

// Two kinds of absence differ here: an empty `task_id` or `context_source` becomes null, while an
// empty `kind` or `result_card` leaves no key. A plain full-layout card thus has seven keys, and
// one with kind, card and compact layout has ten.
Json to_json(const ResultCardShowPayload& payload) {
  Json json = Json::object();
  if (payload.kind) {
    json["kind"] = *payload.kind;
  }
  json["trace_id"] = payload.trace_id;
  json["text"] = payload.text;
  json["provider"] = payload.provider;
  json["press_type"] = payload.press_type;
  json["task_id"] = optional_json(payload.task_id);
  json["context_source"] = optional_json(payload.context_source);
  json["can_replace_selection"] = payload.can_replace_selection;
  if (payload.result_card) {
    json["result_card"] = core::to_json(*payload.result_card);
  }
  if (payload.compact_layout) {
    json["layout"] = "compact";
  }
  return json;
}

// `ok` is copied, not derived from `code`, so the sender sets both consistently.
Json to_json(const ReplaceSelectionResultPayload& payload) {
  return Json{{"task_id", payload.task_id}, {"ok", payload.ok}, {"code", payload.code}, {"message", payload.message}};
}

Json to_json(const RecentTextResultAddedPayload& payload) { return Json{{"result", to_json(payload.result)}}; }

Json to_json(const ResultCardInsertFailedPayload& payload) { return Json{{"text_chars", payload.text_chars}}; }

Json to_json(const PermissionGuidanceRequestedPayload& payload) { return Json{{"kind", payload.kind}}; }

Json to_json(const AutoDictLearnedPayload& payload) {
  return Json{{"entry_id", payload.entry_id},
              {"wrong_term", payload.wrong_term},
              {"correct_term", payload.correct_term}};
}

}  // namespace talvoro::app
