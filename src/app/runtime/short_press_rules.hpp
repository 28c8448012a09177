#pragma once

// The decisions of the short dictation pipeline that depend only on their inputs: which route a short
// press takes, the two local bypasses for ultra-short utterances and their switch, which caret context
// a rewrite may use, and the rewrite request a short press sends.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/enum_words.hpp"
#include "common/environment.hpp"
#include "core/domain_models/focus_snapshot.hpp"
#include "core/domain_models/user_preferences.hpp"
#include "core/organizer/rewrite_intent.hpp"
#include "core/router/route_decision.hpp"
#include "platform/windows/uia_context/uia_context.hpp"

namespace talvoro::app {

// How a short press is finished.
enum class ShortPressRoute : std::uint8_t {
  LocalRuleEngine = 0,  // legacy: the rule engine's output, no request
  LlmShort = 1,         // legacy: a short rewrite, 2000 ms, no retry
  ModelFirstLlm = 2,    // model-first: a rewrite with caret context, the organizer's own limit and retry
};

// Recognised texts of this many characters or more are long dictations.
inline constexpr std::size_t kShortPressMaxChars = 80;
// The legacy route asks the rewrite service only from this length on.
inline constexpr std::size_t kLegacyRewriteMinChars = 13;
inline constexpr std::uint64_t kLegacyRewriteTimeoutMs = 2000;

// The legacy route: a rewrite only for 13 to 79 characters in the code domain or a document or command
// scene; everything else is pasted as the rule engine cleaned it.
ShortPressRoute legacy_short_press_route(std::size_t chars, const core::RouteDecision& route);

// Both bypasses apply only with the switch on, on the model-first route, and outside the code domain and
// the command scene (where a word or two may be a command the service must see).
// One to three CJK ideographs or CJK marks (after trimming and one final 。？！).
bool should_bypass_rewrite_ultra_short(bool enabled, ShortPressRoute route, std::string_view text,
                                       core::Domain domain, core::Scene scene);
// "ok", "no" or "yes" in any letter case, with at most one final full stop: the text trimmed and without
// that stop.
std::optional<std::string> should_bypass_english_confirmation(bool enabled, ShortPressRoute route, std::string_view text,
                                                              core::Domain domain, core::Scene scene);
// Trimmed, without one final 。 (the text unchanged when it is blank).
std::string polish_ultra_short_bypass_text(std::string_view text);

// "BYPASS_REWRITE_ULTRA_SHORT" trimmed and lower-cased is "1", "yes" or "true".
bool read_ultra_short_bypass_flag_from_env(const common::EnvLookup& env = common::process_environment());

// The caret context a rewrite may use: only a text-pattern read counts; before is kept as read (even
// blank), after and selected only when not blank.
struct TextPatternContext {
  std::optional<std::string> before{};
  std::optional<std::string> after{};
  std::optional<std::string> selected{};

  bool operator==(const TextPatternContext&) const = default;
};
TextPatternContext extract_text_pattern_context(const platform::UiaContext& context);

// What a short press's rewrite request is made of, besides the preferences read when it is built.
struct ShortRewriteInputs {
  std::string trace_id{};  // empty when no task is current
  std::string raw_asr{};   // before dictionary aliases
  std::string aliased{};
  std::string cleaned{};
  core::RouteDecision route{};
  core::FocusSnapshot focus{};
  std::vector<core::RewriteDictionaryAliasCandidate> alias_candidates{};
};

// The text a failed or empty rewrite falls back to, and the base the service starts from: the cleaned
// text, or the aliased text when cleaning left nothing.
std::string short_press_fallback_text(const ShortRewriteInputs& inputs);

// The request of a short rewrite; `model_first` sets the rollout flag, and only the model-first route
// sends context signals.
core::RewriteIntent build_short_rewrite_intent(const ShortRewriteInputs& inputs, const core::UserPreferences& preferences,
                                               bool model_first,
                                               std::optional<core::RewriteContextSignals> context_signals);

}  // namespace talvoro::app

template <>
struct talvoro::common::EnumWords<talvoro::app::ShortPressRoute> {
  static constexpr std::array<std::string_view, 3> words{"local_rule_engine", "llm_short", "model_first_llm"};
  static constexpr std::array<std::string_view, 3> names{"LocalRuleEngine", "LlmShort", "ModelFirstLlm"};
};
