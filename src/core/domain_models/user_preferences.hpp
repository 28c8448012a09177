#pragma once

#include <optional>
#include <string>

#include "common/json.hpp"
#include "core/domain_models/preference_values.hpp"
#include "core/domain_models/rewrite_style.hpp"
#include "core/input_bindings/builtin_bindings.hpp"
#include "core/input_bindings/input_bindings.hpp"

namespace talvoro::core {

// Every user setting, with its default. A plain value: readers take a copy of the cached record, so
// no field is ever shared between copies. Only built from defaults and settings rows, never read
// back from JSON.
struct UserPreferences {
  StyleId style_preference = StyleId::Standard;
  LengthHint length_hint = LengthHint::Normal;
  std::string hotkey_main = "ctrl+shift+space";
  std::string hotkey_send = "ctrl+shift+enter";
  std::string hotkey_undo = "ctrl+shift+z";
  std::optional<std::string> mic_device_id{};  // none: the system default input device
  SendActionMode send_action_mode = SendActionMode::Enter;
  SendLongPressAction send_long_press_action = SendLongPressAction::Disabled;
  bool mouse_buttons_enabled = false;
  MouseMiddleRole mouse_middle_role = MouseMiddleRole::Gesture;
  bool external_hardware_enabled = false;
  TranslationTarget translation_target = TranslationTarget::ZhToEn;
  // The pair of the default target; this pair, not the legacy target, drives translations.
  std::string translation_source_language = "zh";
  std::string translation_destination = "language:en";
  bool save_history_text_enabled = false;
  HistoryTextRetention history_text_retention = HistoryTextRetention::Hours24;
  bool mute_during_recording_enabled = false;
  bool agent_takeover_active = true;
  std::string locale{};  // empty: follow the system language
  std::string voice_language{};
  VoiceTriggerMode voice_trigger_mode = VoiceTriggerMode::Toggle;
  InputBindings input_bindings = default_input_bindings();
  WindowsKeyboardScheme windows_keyboard_scheme = WindowsKeyboardScheme::Right;
  InputBindings windows_input_bindings_right = windows_right_scheme_bindings();
  InputBindings windows_input_bindings_left = windows_left_scheme_bindings();
  std::string region{};
  bool onboarding_completed = false;
  std::string default_bindings_notice{};
  bool send_on_completion = false;

  static UserPreferences default_preferences() { return UserPreferences{}; }

  bool operator==(const UserPreferences&) const = default;
};

// One object with all 29 keys in declaration order, none ever omitted: enumerations as their words,
// `mic_device_id` null when none, the binding lists in their JSON object form.
common::json::Json to_json(const UserPreferences& preferences);

}  // namespace talvoro::core
