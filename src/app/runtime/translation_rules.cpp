/*
 * Decides how a chosen language pair is put into a rewrite request and whether the reply may be
 * pasted. The pair is first checked and turned into wire fields, which are then copied into the
 * request with the text and the focus; the reply is judged later on its own. The functions keep no
 * state, and an invalid pair gives no fields, so the caller must stop before building a request.
 */
#include "app/runtime/translation_rules.hpp"

#include <array>
#include <utility>

#include "common/ascii.hpp"
#include "core/domain_models/translation_languages.hpp"

namespace talvoro::app {
namespace {

struct StyleTarget {
  std::string_view destination;
  core::TranslationTarget target;
};

// Matched by the whole string. The array size must equal the number of rows: a spare row would
// have an empty destination and match an empty input.
constexpr std::array<StyleTarget, 4> kStyleTargets{{
    {"style:beijing", core::TranslationTarget::ZhToBeijing},
    {"style:sichuan", core::TranslationTarget::ZhToSichuan},
    {"style:cantonese_light", core::TranslationTarget::ZhToCantoneseLight},
    {"style:wuhan", core::TranslationTarget::ZhToWuhan},
}};

}  // namespace

std::optional<TranslationWireFields> translation_wire_fields(std::string_view source_language,
                                                             std::string_view destination) {
  // An unknown source is rejected first, whatever the destination is.
  std::optional<std::string> source = core::translation_source_language_from_str(source_language);
  if (!source) {
    return std::nullopt;
  }
  // The source is copied into both fields, so "zh" gives zh to zh.
  if (destination == core::kSameAsSourceDestination) {
    return TranslationWireFields{.source_language = source, .target = std::nullopt, .target_language = source};
  }
  if (destination.starts_with(core::kLanguageDestinationPrefix)) {
    // The full destination is validated with its prefix; only the part after the prefix goes into
    // the request.
    if (!core::translation_destination_from_str(destination)) {
      return std::nullopt;
    }
    return TranslationWireFields{.source_language = std::move(source),
                                 .target = std::nullopt,
                                 .target_language =
                                     std::string(destination.substr(core::kLanguageDestinationPrefix.size()))};
  }
  // What is left can only be a dialect style, so "en" with "style:wuhan" gives none while "zh"
  // gives ZhToWuhan.
  if (*source != "zh") {
    return std::nullopt;
  }
  for (const StyleTarget& style : kStyleTargets) {
    if (style.destination == destination) {
      return TranslationWireFields{.source_language = std::nullopt, .target = style.target, .target_language = std::nullopt};
    }
  }
  return std::nullopt;
}

bool translation_result_allows_auto_inject(const core::LlmOrganizeResponse& reply) {
  // The name is searched anywhere after lowering, so "Local-Fallback" is refused. A fallback kind
  // refuses the reply whatever the provider is called.
  return !reply.fallback_kind && common::ascii::to_lower(reply.provider).find("fallback") == std::string::npos;
}

core::RewriteIntent build_translation_rewrite_intent(std::string trace_id, std::string text,
                                                     const TranslationWireFields& fields,
                                                     const core::FocusSnapshot& focus, bool rollout_model_first) {
  core::RewriteIntent intent;
  intent.trace_id = std::move(trace_id);
  // Copied here and moved on the next line; the other order would leave raw_asr without the text.
  intent.raw_asr = text;
  intent.base_result = std::move(text);
  intent.task_type = "translation";
  // Fields from translation_wire_fields carry either a dialect target or a target language, never
  // both.
  intent.translation_target = fields.target;
  intent.translation_source_language = fields.source_language;
  intent.translation_target_language = fields.target_language;
  intent.domain = core::Domain::General;
  intent.scene = core::Scene::PlainInput;
  intent.style = std::nullopt;
  intent.length_hint = core::LengthHint::Normal;
  intent.app_name = focus.app_name;
  intent.window_title = focus.window_title;
  intent.rollout_short_press_model_first = rollout_model_first;
  return intent;
}

}  // namespace talvoro::app
