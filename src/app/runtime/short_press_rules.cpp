/*
 * Decides, from its arguments and one environment variable, whether a short press may skip the
 * rewrite service and what a rewrite request carries. The two bypass tests share one gate, so
 * switch, route, domain and scene are checked before the text is looked at. The Chinese test
 * answers only yes or no and leaves trimming the text to a separate function, while the English
 * test hands back the trimmed text itself. Lengths are compared in code points, not UTF-8 bytes,
 * and no state is kept between calls.
 */
#include "app/runtime/short_press_rules.hpp"

#include <algorithm>
#include <utility>

#include "common/ascii.hpp"
#include "common/switch_values.hpp"
#include "common/utf8.hpp"

namespace talvoro::app {
namespace {

// Counted after trimming and after one final mark is dropped, so three ideographs plus a full stop
// still fit.
constexpr std::size_t kUltraShortMaxChars = 3;

// One of these ends a short Chinese utterance and is not counted.
constexpr std::array<char32_t, 3> kUltraShortFinalMarks{U'\u3002', U'\uFF1F', U'\uFF01'};

// The CJK marks an ultra-short utterance may hold besides ideographs.
constexpr std::array<char32_t, 21> kUltraShortMarks{
    U'\u3001', U'\u3002', U'\u3008', U'\u3009', U'\u300A', U'\u300B', U'\u300C', U'\u300D', U'\u300E', U'\u300F', U'\u2014',
    U'\u2018', U'\u2019', U'\u201C', U'\u201D', U'\u2026', U'\uFF01', U'\uFF0C', U'\uFF1A', U'\uFF1B', U'\uFF1F',
};

// The main ideograph block and Extension A. Kana, Hangul and ideographs beyond U+FFFF fall
// outside, so a text holding them is not bypassed.
bool is_cjk_ideograph(char32_t c) { return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF); }

bool is_ultra_short_character(char32_t c) {
  return is_cjk_ideograph(c) || std::ranges::find(kUltraShortMarks, c) != kUltraShortMarks.end();
}

bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

// Where no local bypass may answer for the rewrite service.
bool bypass_allowed(bool enabled, ShortPressRoute route, core::Domain domain, core::Scene scene) {
  return enabled && route == ShortPressRoute::ModelFirstLlm && domain != core::Domain::Code &&
         scene != core::Scene::Command;
}

std::optional<std::string> not_blank(const std::optional<std::string>& text) {
  // Trimming serves only the test; a text that passes is returned with its outer whitespace
  // intact.
  if (!text || common::utf8::trim(*text).empty()) {
    return std::nullopt;
  }
  return text;
}

}  // namespace

ShortPressRoute legacy_short_press_route(std::size_t chars, const core::RouteDecision& route) {
  const bool rewrite_worth_it = route.domain == core::Domain::Code || route.scene == core::Scene::Document ||
                                route.scene == core::Scene::Command;
  // The upper bound is exclusive: 13 and 79 characters can take the rewrite, 12 and 80 stay local.
  if (chars >= kLegacyRewriteMinChars && chars < kShortPressMaxChars && rewrite_worth_it) {
    return ShortPressRoute::LlmShort;
  }
  return ShortPressRoute::LocalRuleEngine;
}

bool should_bypass_rewrite_ultra_short(bool enabled, ShortPressRoute route, std::string_view text,
                                       core::Domain domain, core::Scene scene) {
  if (!bypass_allowed(enabled, route, domain, scene)) {
    return false;
  }
  std::u32string characters = common::utf8::to_code_points(common::utf8::trim(text));
  // Only one mark goes: "好的。" leaves 2 characters, while "好。。" leaves "好。", whose remaining mark
  // counts towards the limit.
  if (!characters.empty() && std::ranges::find(kUltraShortFinalMarks, characters.back()) != kUltraShortFinalMarks.end()) {
    characters.pop_back();
  }
  // The empty check is needed because all_of is true for an empty range; a lone "。" would
  // otherwise pass.
  if (characters.empty() || characters.size() > kUltraShortMaxChars) {
    return false;
  }
  return std::ranges::all_of(characters, is_ultra_short_character);
}

std::optional<std::string> should_bypass_english_confirmation(bool enabled, ShortPressRoute route, std::string_view text,
                                                              core::Domain domain, core::Scene scene) {
  if (!bypass_allowed(enabled, route, domain, scene)) {
    return std::nullopt;
  }
  std::string_view word = common::utf8::trim(text);
  if (word.ends_with('.')) {
    word.remove_suffix(1);
  }
  const std::u32string characters = common::utf8::to_code_points(word);
  // Letters only, so "ok.." fails on the stop that is left and "ok ." on the space.
  if (characters.size() < 2 || characters.size() > 4 || !std::ranges::all_of(characters, is_ascii_letter)) {
    return std::nullopt;
  }
  // The lower-cased copy is only compared; the caller gets the user's own casing, so " OK. " gives
  // "OK".
  const std::string lower = common::ascii::to_lower(word);
  if (lower == "ok" || lower == "no" || lower == "yes") {
    return std::string(word);
  }
  return std::nullopt;
}

std::string polish_ultra_short_bypass_text(std::string_view text) {
  std::string_view trimmed = common::utf8::trim(text);
  if (trimmed.empty()) {
    return std::string(text);
  }
  constexpr std::string_view kFullStop = "\u3002";
  // Sizes are in bytes here. The strict comparison keeps a text that is nothing but "。" from
  // becoming empty; a final ？ or ！ is left in place.
  if (trimmed.ends_with(kFullStop) && trimmed.size() > kFullStop.size()) {
    trimmed.remove_suffix(kFullStop.size());
  }
  return std::string(trimmed);
}

bool read_ultra_short_bypass_flag_from_env(const common::EnvLookup& env) {
  const std::optional<std::string> value = env("BYPASS_REWRITE_ULTRA_SHORT");
  if (!value) {
    return false;
  }
  const std::string word = common::switch_word(*value);
  return word == "1" || word == "yes" || word == "true";
}

TextPatternContext extract_text_pattern_context(const platform::UiaContext& context) {
  if (context.probe != platform::UiaProbeSource::TextPattern) {
    return TextPatternContext{};
  }
  return TextPatternContext{.before = context.before,
                            .after = not_blank(context.after),
                            .selected = not_blank(context.selected)};
}

std::string short_press_fallback_text(const ShortRewriteInputs& inputs) {
  // Only a zero-length cleaned text counts as nothing; one holding just whitespace would still be
  // used.
  return inputs.cleaned.empty() ? inputs.aliased : inputs.cleaned;
}

core::RewriteIntent build_short_rewrite_intent(const ShortRewriteInputs& inputs, const core::UserPreferences& preferences,
                                               bool model_first,
                                               std::optional<core::RewriteContextSignals> context_signals) {
  core::RewriteIntent intent;
  intent.trace_id = inputs.trace_id;
  intent.raw_asr = inputs.raw_asr;
  intent.base_result = short_press_fallback_text(inputs);
  // With no voice language set, input_language keeps the default it has in a new intent.
  if (!preferences.voice_language.empty()) {
    intent.input_language = preferences.voice_language;
  }
  intent.domain = inputs.route.domain;
  intent.scene = inputs.route.scene;
  intent.style = preferences.style_preference;
  intent.length_hint = preferences.length_hint;
  intent.app_name = inputs.focus.app_name;
  intent.window_title = inputs.focus.window_title;
  intent.route_confidence = inputs.route.confidence;
  intent.rollout_short_press_model_first = model_first;
  intent.dictionary_alias_candidates = inputs.alias_candidates;
  // Signals passed in for a legacy request are dropped here, so callers need not filter them.
  if (model_first) {
    intent.context_signals = std::move(context_signals);
  }
  return intent;
}

}  // namespace talvoro::app
