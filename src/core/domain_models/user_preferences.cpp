/*
 * Flattens the settings record into one JSON object. Plain strings and flags are assigned
 * directly, enumerations go through `word_json`, the optional microphone through `optional_json`,
 * and binding lists through their own `to_json`. Nothing is checked or normalised on the way, so
 * the output mirrors whatever the record holds.
 */
#include "core/domain_models/user_preferences.hpp"

#include "core/input_bindings/input_bindings_json.hpp"

namespace talvoro::core {

common::json::Json to_json(const UserPreferences& preferences) {
  using common::json::word_json;
  common::json::Json out;
  out["style_preference"] = word_json(preferences.style_preference);
  out["length_hint"] = word_json(preferences.length_hint);
  out["hotkey_main"] = preferences.hotkey_main;
  out["hotkey_send"] = preferences.hotkey_send;
  out["hotkey_undo"] = preferences.hotkey_undo;
  out["mic_device_id"] = common::json::optional_json(preferences.mic_device_id);
  out["send_action_mode"] = word_json(preferences.send_action_mode);
  out["send_long_press_action"] = word_json(preferences.send_long_press_action);
  out["mouse_buttons_enabled"] = preferences.mouse_buttons_enabled;
  out["mouse_middle_role"] = word_json(preferences.mouse_middle_role);
  out["external_hardware_enabled"] = preferences.external_hardware_enabled;
  // The legacy target and the language pair are written as held, with no conversion between them,
  // so one can change without the other following.
  out["translation_target"] = word_json(preferences.translation_target);
  out["translation_source_language"] = preferences.translation_source_language;
  out["translation_destination"] = preferences.translation_destination;
  out["save_history_text_enabled"] = preferences.save_history_text_enabled;
  out["history_text_retention"] = word_json(preferences.history_text_retention);
  out["mute_during_recording_enabled"] = preferences.mute_during_recording_enabled;
  out["agent_takeover_active"] = preferences.agent_takeover_active;
  // An unset locale goes out as an empty string, not as null the way an unset `mic_device_id`
  // does.
  out["locale"] = preferences.locale;
  out["voice_language"] = preferences.voice_language;
  out["voice_trigger_mode"] = word_json(preferences.voice_trigger_mode);
  // This calls the overload for binding lists, not this function again. The right and left lists
  // below are both written whichever scheme is selected.
  out["input_bindings"] = to_json(preferences.input_bindings);
  out["windows_keyboard_scheme"] = word_json(preferences.windows_keyboard_scheme);
  out["windows_input_bindings_right"] = to_json(preferences.windows_input_bindings_right);
  out["windows_input_bindings_left"] = to_json(preferences.windows_input_bindings_left);
  out["region"] = preferences.region;
  out["onboarding_completed"] = preferences.onboarding_completed;
  out["default_bindings_notice"] = preferences.default_bindings_notice;
  out["send_on_completion"] = preferences.send_on_completion;
  return out;
}

}  // namespace talvoro::core
