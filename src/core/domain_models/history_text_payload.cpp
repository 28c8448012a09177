/*
 * Turns the answer to a full-text request into a JSON object, with the status as its wire word.
 */
#include "core/domain_models/history_text_payload.hpp"

namespace talvoro::core {

common::json::Json to_json(const HistoryTextPayload& payload) {
  common::json::Json out;
  out["id"] = payload.id;
  out["status"] = common::json::word_json(payload.status);
  out["final_text"] = common::json::optional_json(payload.final_text);
  return out;
}

}  // namespace talvoro::core
