/*
 * Pins the JSON form of the user preferences and checks that copies of the record are independent.
 * One test compares the serialized default record with a complete literal text, whose repeated
 * binding entries come from a small helper. Two more look up keys one by one, so a failure names
 * the field, and the last changes a copy and then checks the original.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/domain_models/user_preferences.hpp"

namespace talvoro::core {
namespace {

using common::json::dump;

// Builds one binding entry as compact JSON text by plain joining, with no escaping, so the
// arguments must hold no quotes or backslashes. An empty secondary becomes the bare word null and
// not an empty string: right_alt with "" gives "primary":"right_alt","secondary":null.
std::string keyboard(std::string_view primary, std::string_view secondary, std::string_view role) {
  const std::string second = secondary.empty() ? "null" : "\"" + std::string(secondary) + "\"";
  return R"({"input":{"keyboard":{"primary":")" + std::string(primary) + R"(","secondary":)" + second +
         R"(}},"role":")" + std::string(role) + R"("})";
}

TEST(UserPreferences, DefaultRecordGoldenJson) {
  // The undo entry is the same in all three binding lists and closes each of them.
  const std::string undo = keyboard("right_ctrl", "arrow_left", "undo");
  const std::string expected =
      R"({"style_preference":"standard","length_hint":"normal","hotkey_main":"ctrl+shift+space",)"
      R"("hotkey_send":"ctrl+shift+enter","hotkey_undo":"ctrl+shift+z","mic_device_id":null,)"
      R"("send_action_mode":"enter","send_long_press_action":"disabled","mouse_buttons_enabled":false,)"
      R"("mouse_middle_role":"gesture","external_hardware_enabled":false,"translation_target":"zh_to_en",)"
      R"("translation_source_language":"zh","translation_destination":"language:en",)"
      R"("save_history_text_enabled":false,"history_text_retention":"24h","mute_during_recording_enabled":false,)"
      R"("agent_takeover_active":true,"locale":"","voice_language":"","voice_trigger_mode":"toggle",)"
      R"("input_bindings":{"bindings":[)" +
      keyboard("right_alt", "", "speak") + "," + keyboard("right_alt", "right_cmd", "ask") + "," +
      keyboard("right_alt", "right_shift", "translate") + "," + undo + "]}," +
      R"("windows_keyboard_scheme":"right","windows_input_bindings_right":{"bindings":[)" +
      keyboard("right_alt", "", "speak") + "," + keyboard("right_ctrl", "", "ask") + "," +
      keyboard("right_ctrl", "right_shift", "translate") + "," + undo + "]}," +
      R"("windows_input_bindings_left":{"bindings":[)" + keyboard("left_alt", "", "speak") + "," +
      keyboard("left_ctrl", "", "ask") + "," + keyboard("left_ctrl", "left_shift", "translate") + "," + undo +
      "]}," + R"("region":"","onboarding_completed":false,"default_bindings_notice":"","send_on_completion":false})";
  // The comparison is on text, so a change of key order or spacing fails as surely as a changed
  // value.
  EXPECT_EQ(dump(to_json(UserPreferences::default_preferences())), expected);
}

TEST(UserPreferences, DefaultJsonHasTwentyNineKeysFromStyleToSendOnCompletion) {
  const auto json = to_json(UserPreferences::default_preferences());
  // Stops here on a wrong count, since the step back from end() needs a non-empty object. The next
  // two checks also need keys in insertion order: sorted keys would put agent_takeover_active
  // first.
  ASSERT_EQ(json.size(), 29u);
  EXPECT_EQ(json.begin().key(), "style_preference");
  EXPECT_EQ(std::prev(json.end()).key(), "send_on_completion");
  EXPECT_TRUE(json.at("mic_device_id").is_null());
}

TEST(UserPreferences, ChangedValuesTravelAsWordsAndTheMicrophoneAsText) {
  // Each value set below differs from the one in the default JSON above, so a field written with
  // its default would show.
  UserPreferences preferences;
  preferences.style_preference = StyleId::SpicyRoastLight;
  preferences.length_hint = LengthHint::Expand;
  preferences.mic_device_id = "BuiltInMicrophoneDevice";
  preferences.send_action_mode = SendActionMode::CtrlEnter;
  preferences.send_long_press_action = SendLongPressAction::OpenCodeReviewPanel;
  preferences.mouse_middle_role = MouseMiddleRole::Dictation;
  preferences.translation_target = TranslationTarget::ZhToCantoneseLight;
  preferences.history_text_retention = HistoryTextRetention::Hour1;
  preferences.voice_trigger_mode = VoiceTriggerMode::Hold;
  preferences.windows_keyboard_scheme = WindowsKeyboardScheme::Left;
  preferences.locale = "zh-CN";
  const auto json = to_json(preferences);
  EXPECT_EQ(json.at("style_preference"), "spicy_roast_light");
  EXPECT_EQ(json.at("length_hint"), "expand");
  EXPECT_EQ(json.at("mic_device_id"), "BuiltInMicrophoneDevice");
  EXPECT_EQ(json.at("send_action_mode"), "ctrl_enter");
  EXPECT_EQ(json.at("send_long_press_action"), "open_code_review_panel");
  EXPECT_EQ(json.at("mouse_middle_role"), "dictation");
  EXPECT_EQ(json.at("translation_target"), "zh_to_cantonese_light");
  EXPECT_EQ(json.at("history_text_retention"), "1h");
  EXPECT_EQ(json.at("voice_trigger_mode"), "hold");
  EXPECT_EQ(json.at("windows_keyboard_scheme"), "left");
  EXPECT_EQ(json.at("locale"), "zh-CN");
}

TEST(UserPreferences, CopiesAreIndependent) {
  const UserPreferences original;
  UserPreferences copy = original;
  // original is const, so only storage shared with the copy could make these two changes show in
  // it.
  copy.input_bindings.bindings.clear();
  copy.hotkey_main = "f9";
  EXPECT_EQ(original.input_bindings, default_input_bindings());
  EXPECT_EQ(original.hotkey_main, "ctrl+shift+space");
  EXPECT_NE(copy, original);
}

}  // namespace
}  // namespace talvoro::core
