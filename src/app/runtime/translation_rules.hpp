#pragma once

// The decisions of the translation pipeline that depend only on their inputs: which language fields a
// request carries for the languages chosen at recording start, whether a reply may be pasted, and the
// request itself.

#include <optional>
#include <string>
#include <string_view>

#include "core/domain_models/focus_snapshot.hpp"
#include "core/domain_models/preference_values.hpp"
#include "core/organizer/llm_organize_response.hpp"
#include "core/organizer/rewrite_intent.hpp"

namespace talvoro::app {

// A language translation names both languages (the same one for "same"); a dialect style of Chinese
// names only its target.
struct TranslationWireFields {
  std::optional<std::string> source_language{};
  std::optional<core::TranslationTarget> target{};
  std::optional<std::string> target_language{};

  bool operator==(const TranslationWireFields&) const = default;
};

// None when the pair is invalid: an unknown source, an unknown destination, or a dialect style for a
// source other than Chinese.
std::optional<TranslationWireFields> translation_wire_fields(std::string_view source_language,
                                                             std::string_view destination);

// A reply is pasted only when the service really translated: no fallback kind, and no provider whose
// name says fallback in any letter case.
bool translation_result_allows_auto_inject(const core::LlmOrganizeResponse& reply);

// The request of a translation: the recognised text as it is, the general plain-input route, the
// normal length and no style, the language fields, and the focus always named.
core::RewriteIntent build_translation_rewrite_intent(std::string trace_id, std::string text,
                                                     const TranslationWireFields& fields,
                                                     const core::FocusSnapshot& focus, bool rollout_model_first);

}  // namespace talvoro::app
