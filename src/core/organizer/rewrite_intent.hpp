#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "core/domain_models/preference_values.hpp"
#include "core/domain_models/rewrite_style.hpp"
#include "core/domain_models/routing.hpp"

namespace talvoro::core {

// A dictionary alias the dictionary did not replace itself and leaves to the rewrite service.
struct RewriteDictionaryAliasCandidate {
  std::string alias{};  // the text as heard
  std::string term{};   // the dictionary term

  bool operator==(const RewriteDictionaryAliasCandidate&) const = default;
};

// The text around the caret, sent with model-first short rewrites.
struct RewriteContextSignals {
  std::optional<std::string> cursor_before_text{};
  std::optional<std::string> cursor_after_text{};
  std::optional<std::string> selected_text{};

  bool operator==(const RewriteContextSignals&) const = default;
};

// The request of one rewrite, filled by the short, long and translation pipelines.
struct RewriteIntent {
  std::string trace_id{};     // empty when no task is current
  std::string raw_asr{};      // the input before dictionary aliases
  std::string base_result{};  // the text the service starts from
  std::optional<std::string> input_language{};
  std::optional<std::string> task_type{};  // "translation" for translation requests
  std::optional<TranslationTarget> translation_target{};
  std::optional<std::string> translation_source_language{};
  std::optional<std::string> translation_target_language{};
  Domain domain = Domain::General;
  Scene scene = Scene::PlainInput;
  std::optional<StyleId> style{};
  LengthHint length_hint = LengthHint::Normal;
  std::optional<std::string> app_name{};
  std::optional<std::string> window_title{};
  std::optional<float> route_confidence{};
  bool rollout_short_press_model_first = false;
  std::vector<std::string> candidate_terms{};
  std::vector<RewriteDictionaryAliasCandidate> dictionary_alias_candidates{};
  std::optional<RewriteContextSignals> context_signals{};

  bool operator==(const RewriteIntent&) const = default;
};

// The request body of "/rewrite": keys in declaration order; absent optional texts, the confidence and
// the context are left out, an empty alias list too; `style` is always written (null when unset) and
// `candidate_terms` always (possibly []). The confidence prints in its shortest 32-bit form.
common::json::Json to_json(const RewriteIntent& intent);
// The three texts in declaration order, each left out when absent ({} when all are).
common::json::Json to_json(const RewriteContextSignals& signals);
common::json::Json to_json(const RewriteDictionaryAliasCandidate& candidate);

}  // namespace talvoro::core
