// Seeded mutations of valid preference values through the check every save and cache patch runs. No
// exception may escape, and a value that passes must be one the key accepts: exact flag words, bindings
// that are readable JSON and validate, a translation pair that stays compatible.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "common/utf8.hpp"
#include "core/domain_models/translation_languages.hpp"
#include "core/input_bindings/builtin_bindings.hpp"
#include "core/input_bindings/input_bindings_json.hpp"
#include "core/preferences_service/preference_rules.hpp"
#include "support/mutations.hpp"

namespace talvoro::core {
namespace {

// Every value goes to all 27 keys with both writers, so a run without breaches makes 3000 * 27 * 2
// = 162000 checks.
constexpr std::size_t kMutations = 3000;

constexpr std::string_view kKeys[] = {
    "style_preference", "length_hint", "hotkey_main", "hotkey_send", "hotkey_undo", "mic_device_id",
    "send_action_mode", "send_long_press_action", "mouse_buttons_enabled", "mouse_middle_role",
    "external_hardware_enabled", "translation_target", "translation_source_language", "translation_destination",
    "save_history_text_enabled", "history_text_retention", "mute_during_recording_enabled",
    "agent_takeover_active", "locale", "voice_language", "voice_trigger_mode", "input_bindings",
    "windows_keyboard_scheme", "region", "onboarding_completed", "default_bindings_notice", "send_on_completion",
};

// A subset of kKeys. A new boolean key belongs in both lists: if it is missing here, a word like
// `True` could be accepted for it without being reported.
constexpr std::string_view kFlagKeys[] = {
    "mouse_buttons_enabled", "external_hardware_enabled", "save_history_text_enabled",
    "mute_during_recording_enabled", "agent_takeover_active", "onboarding_completed", "send_on_completion",
};

bool is_flag_key(std::string_view key) { return std::ranges::find(kFlagKeys, key) != std::end(kFlagKeys); }

// The breach of the key's contract by an accepted value, or empty.
std::string accepted_breach(std::string_view key, const std::string& value, const UserPreferences& after) {
  if (is_flag_key(key) && value != "true" && value != "false") {
    return "a flag accepted a word other than true or false";
  }
  if (key == "default_bindings_notice" && value != "shown" && value != "pending" && value != "skipped") {
    return "the notice accepted an unknown word";
  }
  if (key == "input_bindings") {
    // NUL is well-formed UTF-8, so the validity check alone would let it through and it needs its
    // own search over the whole string.
    if (value.find('\0') != std::string::npos || !common::utf8::is_valid(value)) {
      return "bindings accepted from text that is not valid UTF-8 JSON";
    }
    if (!after.input_bindings.validate()) {
      return "bindings accepted that do not validate";
    }
  }
  // Checked whatever the key was, because a translation_target also sets the pair, and no other
  // key may break it.
  if (!translation_destination_is_compatible_with_source(after.translation_destination,
                                                         after.translation_source_language)) {
    return "an incompatible translation pair was accepted";
  }
  return {};
}

// Gives the first breach for this value, or an empty string. Each attempt starts from the default
// preferences, so a half of the translation pair is judged against the default other half and no
// key influences the next.
std::string breach_of_check(const std::string& value) {
  const UserPreferences cached = UserPreferences::default_preferences();
  for (const std::string_view key : kKeys) {
    for (const PreferenceWriter writer : {PreferenceWriter::Save, PreferenceWriter::CacheOnly}) {
      try {
        auto change = check_preference(key, value, cached, writer);
        // A refusal is a fine outcome for a mutated value; just the accepted ones are held to the
        // contract.
        if (!change) {
          continue;
        }
        UserPreferences after = cached;
        change->apply(after);
        if (std::string breach = accepted_breach(key, value, after); !breach.empty()) {
          return std::string(key) + ": " + breach;
        }
      } catch (const std::exception& error) {
        // Caught inside the loops so that the report can name the key; outside them an escaped
        // exception would end the test without it.
        return std::string(key) + ": exception escaped: " + error.what();
      } catch (...) {
        return std::string(key) + ": unknown exception escaped";
      }
    }
  }
  return {};
}

TEST(PreferenceValuesMutation, NoMutationPassesACheckItShouldFail) {
  // Samples are not tied to their keys: `hold` is also tried as a locale and as bindings. The
  // adjacent raw literals at the end join into one JSON sample.
  const std::vector<std::string> samples{
      "true", "false", "shown", "pending", "skipped", "hold", "toggle", "dictation", "gesture", "7d", "manual",
      "zh_to_en", "ja_to_zh", "en", "zh", "language:en", "style:beijing", "language:mn-Mong",
      "open_code_review_panel", "ctrl+shift+space", "usb-42", "简体中文", "left",
      common::json::dump(to_json(default_input_bindings())),
      R"({"bindings":[{"input":{"keyboard":{"primary":"fn","secondary":null}},"role":"speak"},)"
      R"({"input":{"keyboard":{"primary":"fn","secondary":"space"}},"role":"ask"},)"
      R"({"input":{"keyboard":{"primary":"fn","secondary":"left_shift"}},"role":"translate"},)"
      R"({"input":{"mouse":"middle"},"role":"speak"}]})",
  };
  testing::Mutator mutator(0xbeef5eed, samples, {"right_ctrl", "right_shift", "\"secondary\":", "True", " "});
  int breaches = 0;
  // ADD_FAILURE does not stop the test, so the loop itself ends after five breaches to keep the
  // output readable.
  for (std::size_t i = 0; i < kMutations && breaches < 5; ++i) {
    const std::string value = mutator.next();
    if (const std::string breach = breach_of_check(value); !breach.empty()) {
      ADD_FAILURE() << breach << " on \"" << testing::printable(value) << "\"";
      ++breaches;
    }
  }
}

}  // namespace
}  // namespace talvoro::core
