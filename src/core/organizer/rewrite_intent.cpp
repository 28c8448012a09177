/*
 * Builds the JSON body of one rewrite request from a filled intent. The intent overload writes the
 * top-level keys itself and calls the two smaller overloads for each alias candidate and for the
 * context block. Nothing is stored between calls, and the input is only read.
 */
#include "core/organizer/rewrite_intent.hpp"

#include <utility>

namespace talvoro::core {
namespace {

using common::json::Json;

// Only an unset optional drops the key; a set but empty string is still written as "".
void put_if_present(Json& out, std::string_view key, const std::optional<std::string>& value) {
  if (value) {
    out[std::string(key)] = *value;
  }
}

}  // namespace

Json to_json(const RewriteDictionaryAliasCandidate& candidate) {
  return Json{{"alias", candidate.alias}, {"term", candidate.term}};
}

Json to_json(const RewriteContextSignals& signals) {
  Json out = Json::object();
  put_if_present(out, "cursor_before_text", signals.cursor_before_text);
  put_if_present(out, "cursor_after_text", signals.cursor_after_text);
  put_if_present(out, "selected_text", signals.selected_text);
  return out;
}

Json to_json(const RewriteIntent& intent) {
  using common::json::optional_word_json;
  using common::json::word_json;
  // These three are plain strings, so they are written even when empty, `trace_id` included.
  Json out{{"trace_id", intent.trace_id}, {"raw_asr", intent.raw_asr}, {"base_result", intent.base_result}};
  put_if_present(out, "input_language", intent.input_language);
  put_if_present(out, "task_type", intent.task_type);
  if (intent.translation_target) {
    out["translation_target"] = word_json(*intent.translation_target);
  }
  put_if_present(out, "translation_source_language", intent.translation_source_language);
  put_if_present(out, "translation_target_language", intent.translation_target_language);
  // Keys are added in the order of these statements, so moving one changes the order of the body.
  out["domain"] = word_json(intent.domain);
  out["scene"] = word_json(intent.scene);
  out["style"] = optional_word_json(intent.style);
  out["length_hint"] = word_json(intent.length_hint);
  put_if_present(out, "app_name", intent.app_name);
  put_if_present(out, "window_title", intent.window_title);
  // Widening the float to double directly would print 0.9 as 0.8999999761581421.
  if (intent.route_confidence) {
    out["route_confidence"] = common::json::float_json(*intent.route_confidence);
  }
  out["rollout_short_press_model_first"] = intent.rollout_short_press_model_first;
  out["candidate_terms"] = intent.candidate_terms;
  if (!intent.dictionary_alias_candidates.empty()) {
    Json candidates = Json::array();
    for (const RewriteDictionaryAliasCandidate& candidate : intent.dictionary_alias_candidates) {
      candidates.push_back(to_json(candidate));
    }
    out["dictionary_alias_candidates"] = std::move(candidates);
  }
  // A set context whose three texts are all absent is still written, as {}.
  if (intent.context_signals) {
    out["context_signals"] = to_json(*intent.context_signals);
  }
  return out;
}

}  // namespace talvoro::core
