/*
 * Turns a key and a text value into a deferred change or a refusal, by finding the key in one
 * constant table and calling the rule stored there. A rule parses the value and returns a closure
 * that will set the matching field, so the record passed in is read but not altered.
 * `check_preference` then puts the key's own settings row in front of whatever rows the rule
 * added. The same table also decides which keys a cache-only patch may touch.
 */
#include "core/preferences_service/preference_rules.hpp"

#include <array>
#include <optional>

#include <fmt/format.h>

#include "common/enum_words.hpp"
#include "core/domain_models/translation_languages.hpp"
#include "core/input_bindings/input_bindings_json.hpp"

namespace talvoro::core {
namespace {

using Checked = std::expected<PreferenceChange, PreferenceRefusal>;
using Rule = Checked (*)(std::string_view key, std::string_view value, const UserPreferences& cached);

// For keys that are known but whose value is not accepted, hence `unknown_key` false. The detail
// follows a fixed prefix, so it should read on from "rejected".
PreferenceRefusal refused(std::string save_error, std::string cache_only_detail) {
  return PreferenceRefusal{.unknown_key = false,
                           .save_error = std::move(save_error),
                           .cache_only_line = "[preferences] update_cache_only rejected " + cache_only_detail};
}

// The usual refusal: "invalid {key}: {value}" for a save, "rejected {key}: {value}" for a patch.
PreferenceRefusal refused_value(std::string_view key, std::string_view value) {
  return refused(fmt::format("invalid {}: {}", key, value), fmt::format("{}: {}", key, value));
}

// The closure owns its copy of the value, so the change can be applied after the caller's text is
// gone, and more than once. `rows` stays empty because `check_preference` adds the key's own row.
template <typename T>
PreferenceChange set(T UserPreferences::*field, T value) {
  return PreferenceChange{.apply = [field, value = std::move(value)](UserPreferences& p) { p.*field = value; },
                          .rows = {}};
}

// Takes any text, the empty one included. The field is a template argument rather than a parameter
// so that each instance has the plain `Rule` signature and can stand in the constant table.
template <std::string UserPreferences::*Field>
Checked text_rule(std::string_view, std::string_view value, const UserPreferences&) {
  return set(Field, std::string(value));
}

template <bool UserPreferences::*Field>
Checked flag_rule(std::string_view key, std::string_view value, const UserPreferences&) {
  // The parser's message serves both callers. For the value "1" a save returns "invalid {key}: 1"
  // and a patch logs "[preferences] update_cache_only rejected invalid {key}: 1".
  auto flag = parse_bool_preference(key, value);
  if (!flag) {
    return std::unexpected(refused(flag.error(), flag.error()));
  }
  return set(Field, *flag);
}

// Enumerations whose unknown words fall back to their default.
template <typename E, E UserPreferences::*Field, E (*Parse)(std::string_view)>
Checked word_or_default_rule(std::string_view, std::string_view value, const UserPreferences&) {
  // Does not refuse. The settings row still carries the word as it was given, because
  // `check_preference` builds that row from the raw value and not from the parsed one.
  return set(Field, Parse(value));
}

// Enumerations that refuse unknown words.
template <typename E, E UserPreferences::*Field>
Checked word_rule(std::string_view key, std::string_view value, const UserPreferences&) {
  const auto word = common::from_word<E>(value);
  if (!word) {
    return std::unexpected(refused_value(key, value));
  }
  return set(Field, *word);
}

// An empty value clears the choice: the field becomes empty, and the row is saved with an empty
// value, which `load_mic_device` skips at the next start.
Checked mic_device_rule(std::string_view, std::string_view value, const UserPreferences&) {
  return set(&UserPreferences::mic_device_id,
             value.empty() ? std::optional<std::string>{} : std::optional<std::string>(value));
}

// A fixed target also stands for its source/destination pair, which is what translations use. The pair
// rows are written with the target's row: otherwise the next start would load the older pair rows and
// silently undo the user's choice.
Checked translation_target_rule(std::string_view key, std::string_view value, const UserPreferences&) {
  const auto target = common::from_word<TranslationTarget>(value);
  if (!target) {
    return std::unexpected(refused_value(key, value));
  }
  TranslationPair pair = to_translation_preferences(*target);
  // The rows copy both halves before the closure below takes `pair` by move; in the opposite order
  // they would be built from moved-from strings.
  std::vector<SettingPair> rows{{"translation_source_language", pair.source_language},
                                {"translation_destination", pair.destination}};
  return PreferenceChange{.apply =
                              [target = *target, pair = std::move(pair)](UserPreferences& p) {
                                p.translation_target = target;
                                p.translation_source_language = pair.source_language;
                                p.translation_destination = pair.destination;
                              },
                          .rows = std::move(rows)};
}

std::string incompatible_pair(std::string_view destination, std::string_view source) {
  return fmt::format("translation destination {} is incompatible with source {}", destination, source);
}

// The new source must fit the destination in `cached`. A caller that changes both halves one after
// the other therefore needs the first new half to fit the old other half; a `translation_target`
// sets both at once and needs no such order.
Checked translation_source_rule(std::string_view key, std::string_view value, const UserPreferences& cached) {
  auto source = translation_source_language_from_str(value);
  if (!source) {
    return std::unexpected(refused_value(key, value));
  }
  // This refusal differs by caller: a save is told both languages that clash, while the patch line
  // names just the key and the rejected value.
  if (!translation_destination_is_compatible_with_source(cached.translation_destination, *source)) {
    return std::unexpected(
        refused(incompatible_pair(cached.translation_destination, *source), fmt::format("{}: {}", key, value)));
  }
  return set(&UserPreferences::translation_source_language, std::move(*source));
}

// Mirror of the source rule: here the new destination is judged against the cached source. The
// compatibility check and `incompatible_pair` both take the destination first, and as both
// arguments are text, swapping them would still compile.
Checked translation_destination_rule(std::string_view key, std::string_view value, const UserPreferences& cached) {
  auto destination = translation_destination_from_str(value);
  if (!destination) {
    return std::unexpected(refused_value(key, value));
  }
  if (!translation_destination_is_compatible_with_source(*destination, cached.translation_source_language)) {
    return std::unexpected(
        refused(incompatible_pair(*destination, cached.translation_source_language), fmt::format("{}: {}", key, value)));
  }
  return set(&UserPreferences::translation_destination, std::move(*destination));
}

// Two stages: the text must parse, and the parsed bindings must then pass their own `validate`.
// The start-up load runs the same two stages, so a value that fails here would also be dropped
// there.
Checked input_bindings_rule(std::string_view, std::string_view value, const UserPreferences&) {
  auto bindings = parse_input_bindings(value);
  if (!bindings) {
    return std::unexpected(refused(fmt::format("invalid input_bindings json: {}", bindings.error()),
                                   fmt::format("input_bindings: {}", bindings.error())));
  }
  if (auto valid = bindings->validate(); !valid) {
    return std::unexpected(
        refused(fmt::format("invalid input_bindings: {}", debug_text(valid.error())), "input_bindings: validate failed"));
  }
  return set(&UserPreferences::input_bindings, std::move(*bindings));
}

Checked default_bindings_notice_rule(std::string_view key, std::string_view value, const UserPreferences&) {
  // The empty text is refused as well: the start-up load takes an empty notice to mean that no
  // decision has been made, and would decide anew.
  if (value != "shown" && value != "pending" && value != "skipped") {
    return std::unexpected(refused_value(key, value));
  }
  return set(&UserPreferences::default_bindings_notice, std::string(value));
}

// The Windows keyboard schemes exist in the record for parity with the Windows build only.
Checked windows_keyboard_scheme_rule(std::string_view key, std::string_view value, const UserPreferences&) {
  // Every value ends in a refusal and just the save's text varies: "left" and "right" get the
  // platform message, while "up" gives "invalid windows_keyboard_scheme: up".
  std::string error = value == "left" || value == "right" ? std::string("windows keyboard schemes are only available on Windows")
                                                          : fmt::format("invalid {}: {}", key, value);
  return std::unexpected(refused(std::move(error), "windows_keyboard_scheme on non-Windows"));
}

struct KeyRule {
  std::string_view key;
  Rule rule;
  // When false, a cache-only patch is answered as if the key did not exist; a save is not
  // affected.
  bool cache_only_allowed;
};

// The search takes the first match, so a key must appear once. The size has to equal the number of
// entries: with fewer, the remaining slots would hold an empty key and a null rule, and a lookup
// of the empty key would call that null pointer.
constexpr std::array<KeyRule, 27> kKeyRules{{
    {"style_preference", &word_or_default_rule<StyleId, &UserPreferences::style_preference, &style_from_str_or_default>,
     true},
    {"length_hint",
     &word_or_default_rule<LengthHint, &UserPreferences::length_hint, &length_hint_from_str_or_default>, true},
    {"hotkey_main", &text_rule<&UserPreferences::hotkey_main>, true},
    {"hotkey_send", &text_rule<&UserPreferences::hotkey_send>, true},
    {"hotkey_undo", &text_rule<&UserPreferences::hotkey_undo>, true},
    {"mic_device_id", &mic_device_rule, true},
    {"send_action_mode",
     &word_or_default_rule<SendActionMode, &UserPreferences::send_action_mode, &send_action_mode_from_str_or_default>,
     true},
    {"send_long_press_action", &word_rule<SendLongPressAction, &UserPreferences::send_long_press_action>, true},
    {"mouse_buttons_enabled", &flag_rule<&UserPreferences::mouse_buttons_enabled>, true},
    {"mouse_middle_role", &word_rule<MouseMiddleRole, &UserPreferences::mouse_middle_role>, true},
    {"external_hardware_enabled", &flag_rule<&UserPreferences::external_hardware_enabled>, true},
    {"translation_target", &translation_target_rule, true},
    {"translation_source_language", &translation_source_rule, true},
    {"translation_destination", &translation_destination_rule, true},
    {"save_history_text_enabled", &flag_rule<&UserPreferences::save_history_text_enabled>, true},
    {"history_text_retention", &word_rule<HistoryTextRetention, &UserPreferences::history_text_retention>, true},
    {"mute_during_recording_enabled", &flag_rule<&UserPreferences::mute_during_recording_enabled>, true},
    {"agent_takeover_active", &flag_rule<&UserPreferences::agent_takeover_active>, true},
    {"locale", &text_rule<&UserPreferences::locale>, true},
    {"voice_language", &text_rule<&UserPreferences::voice_language>, true},
    {"voice_trigger_mode", &word_rule<VoiceTriggerMode, &UserPreferences::voice_trigger_mode>, true},
    {"input_bindings", &input_bindings_rule, true},
    {"windows_keyboard_scheme", &windows_keyboard_scheme_rule, true},
    {"region", &text_rule<&UserPreferences::region>, false},
    {"onboarding_completed", &flag_rule<&UserPreferences::onboarding_completed>, false},
    {"default_bindings_notice", &default_bindings_notice_rule, false},
    {"send_on_completion", &flag_rule<&UserPreferences::send_on_completion>, true},
}};

// Both texts are filled whoever asked; each caller picks its own.
PreferenceRefusal unknown_key(std::string_view key) {
  return PreferenceRefusal{.unknown_key = true,
                           .save_error = fmt::format("未知偏好键: {}", key),
                           .cache_only_line = fmt::format("[preferences] update_cache_only: 未知 key {}", key)};
}

}  // namespace

// The flag rules and the start-up load share this, so both agree on what a flag may be. "True",
// "1" and the empty text are all errors.
std::expected<bool, std::string> parse_bool_preference(std::string_view key, std::string_view value) {
  if (value == "true") {
    return true;
  }
  if (value == "false") {
    return false;
  }
  return std::unexpected(fmt::format("invalid {}: {}", key, value));
}

// `cached` is needed during the call alone, since the closures keep copies of what they set and no
// reference to it.
std::expected<PreferenceChange, PreferenceRefusal> check_preference(std::string_view key, std::string_view value,
                                                                    const UserPreferences& cached,
                                                                    PreferenceWriter writer) {
  for (const KeyRule& entry : kKeyRules) {
    if (entry.key != key) {
      continue;
    }
    if (writer == PreferenceWriter::CacheOnly && !entry.cache_only_allowed) {
      // Leaves the loop for the unknown-key refusal at the end, without running the rule, so the
      // value is not checked at all.
      break;
    }
    auto change = entry.rule(key, value, cached);
    // The key's own row goes first, with the value as given. A `translation_target` change thus
    // ends with three rows: the target, the source language and the destination. The other rules
    // return none, so those changes have one row.
    if (change) {
      change->rows.insert(change->rows.begin(), SettingPair{std::string(key), std::string(value)});
    }
    return change;
  }
  return std::unexpected(unknown_key(key));
}

// An empty identifier shows as "unset", so a log still tells a cleared choice from a chosen
// device. Values of other keys pass through unchanged, so a new key with private content needs its
// own case here.
std::string loggable_preference_value(std::string_view key, std::string_view value) {
  if (key == "mic_device_id") {
    return value.empty() ? "unset" : "[redacted]";
  }
  return std::string(value);
}

}  // namespace talvoro::core
