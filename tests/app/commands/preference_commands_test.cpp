// The preference commands against a real settings table: who may call them, the keys only their own
// commands write, the rule that some wait for idle, what reaches the running triggers, and the events.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/input_bindings/input_bindings_json.hpp"
#include "support/command_host.hpp"
#include "support/event_recorder.hpp"
#include "support/sqlite_file.hpp"

namespace talvoro::testing {
namespace {

using common::json::Json;
using framework::PageReplyValue;

// Ask and translate with their second keys swapped: a valid set unlike the default one.
const std::string kSwappedBindings =
    R"({"bindings":[)"
    R"({"input":{"keyboard":{"primary":"right_alt","secondary":null}},"role":"speak"},)"
    R"({"input":{"keyboard":{"primary":"right_alt","secondary":"right_shift"}},"role":"ask"},)"
    R"({"input":{"keyboard":{"primary":"right_alt","secondary":"right_cmd"}},"role":"translate"},)"
    R"({"input":{"keyboard":{"primary":"right_ctrl","secondary":"arrow_left"}},"role":"undo"}]})";

// Each test sends page-style calls through its own `CommandHost` and then looks at up to three
// places a change can land: the settings rows on disk, the values the services hold in memory, and
// the events pages receive. The idle rule is steered through `current_state` in the shared read
// model, so a test sets that state before the call it wants refused or accepted. A refusal is
// pinned by its exact text, usually together with the missing row or event, because an error reply
// alone would not prove that nothing was written.
class PreferenceCommandsTest : public ::testing::Test {
 protected:
  // Reads the database file rather than the preferences cache, so it proves what was persisted. An
  // empty vector means no row at all, while a row holding empty text gives one empty string. The
  // key is pasted into the SQL unescaped, so pass only plain literals without quotes.
  std::vector<std::string> stored(const std::string& key) {
    return query_column(host.db_file(), "SELECT value_json FROM settings WHERE key = '" + key + "'");
  }
  // The lock is held until this helper returns, so the next command finds it free. A failed
  // `ASSERT_TRUE` leaves only the helper; the calling test carries on.
  void set_state(const std::string& state) {
    auto model = host.services().read_model->lock();
    ASSERT_TRUE(model.has_value());
    (*model)->current_state = state;
  }
  // Keeps emission order and repeats, so an `ElementsAre` on the result fixes how many events of
  // that name were sent as well as their contents.
  std::vector<Json> payloads(const std::string& event) {
    std::vector<Json> out;
    for (const auto& emitted : events.named(event)) {
      out.push_back(emitted.payload);
    }
    return out;
  }

  CommandHost host;
  // Must stay below `host`: members are built in declaration order and destroyed in reverse, so
  // the recorder needs the app to exist first and goes away before it.
  EventRecorder events{host.app()};
};

TEST_F(PreferenceCommandsTest, TheGenericUpdateIsForMainOnlyAndTheDedicatedSettersForMainAndTheTrayPopup) {
  EXPECT_EQ(failure_of(host.call("tray-popup", "update_preference", {{"key", "region"}, {"value", "intl"}})),
            "generic preference updates are restricted to main");
  EXPECT_THAT(stored("region"), ::testing::IsEmpty());
  // The capsule is outside even the wider list, which admits the tray popup to the dedicated
  // setters but not to the generic update above.
  EXPECT_EQ(failure_of(host.call("capsule", "set_microphone_device", {{"deviceId", "usb"}})),
            "preference control is restricted to main and tray-popup");
  EXPECT_THAT(stored("mic_device_id"), ::testing::IsEmpty());

  EXPECT_TRUE(host.call("tray-popup", "set_translation_preferences", {{"source", "zh"}, {"destination", "language:en"}})
                  .has_value());
  EXPECT_EQ(host.call("main", "update_preference", {{"key", "region"}, {"value", "intl"}}), kNullReply);
  EXPECT_THAT(stored("region"), ::testing::ElementsAre("intl"));
  // `region` was just saved successfully, so this ties `locale_changed` to the locale key and not
  // to every generic update.
  EXPECT_THAT(events.names(), ::testing::Not(::testing::Contains("locale_changed")));
}

TEST_F(PreferenceCommandsTest, DedicatedKeysAreRefusedBeforeTheirValueIsLookedAt) {
  // Every key gets the same nonsense value. A reply that names the dedicated command, and says
  // nothing of the value, means the key was judged first.
  for (const std::string key : {"hotkey_main", "hotkey_send", "hotkey_undo", "mic_device_id",
                                "translation_source_language", "translation_destination", "windows_keyboard_scheme",
                                "translation_target"}) {
    EXPECT_EQ(failure_of(host.call("main", "update_preference", {{"key", key}, {"value", "%% not a value"}})),
              "preference must be changed via its dedicated command")
        << key;
    EXPECT_THAT(stored(key), ::testing::IsEmpty()) << key;
  }
}

// A key outside the preferences must not become a settings row, the cached rollout flag least of all.
TEST_F(PreferenceCommandsTest, AnUnknownKeyIsRefusedBeforeAnythingIsWritten) {
  // The row is seeded with `false` and the call below sends `true`, so an overwrite would be
  // visible; without the row, only an insert could be noticed.
  execute_sql(host.db_file(),
              "INSERT INTO settings (key, value_json) VALUES ('rollout_short_press_model_first_cached', 'false');");
  // `Locale` differs from the accepted key `locale` only in its capital, so keys are matched
  // case-sensitively.
  for (const std::string key : {"rollout_short_press_model_first_cached", "no_such_key", "Locale"}) {
    EXPECT_EQ(failure_of(host.call("main", "update_preference", {{"key", key}, {"value", "true"}})),
              "未知偏好键: " + key);
  }
  EXPECT_THAT(stored("rollout_short_press_model_first_cached"), ::testing::ElementsAre("false"));
  EXPECT_THAT(query_column(host.db_file(), "SELECT key FROM settings WHERE key IN ('no_such_key', 'Locale')"),
              ::testing::IsEmpty());
}

TEST_F(PreferenceCommandsTest, AValueTheSaveRefusesChangesNothing) {
  EXPECT_EQ(failure_of(host.call("main", "update_preference", {{"key", "agent_takeover_active"}, {"value", "yes"}})),
            "invalid agent_takeover_active: yes");
  // Only the first 27 characters, exactly the length of the expected text, are compared; what
  // follows is the parser's own detail and may vary.
  EXPECT_EQ(failure_of(host.call("main", "update_preference", {{"key", "input_bindings"}, {"value", "{"}})).substr(0, 27),
            "invalid input_bindings json");
  EXPECT_THAT(stored("agent_takeover_active"), ::testing::IsEmpty());
  EXPECT_THAT(events.names(), ::testing::Not(::testing::Contains("preferences_changed")));
}

TEST_F(PreferenceCommandsTest, BindingsWaitForIdleWhileTheTriggerModeChangesDuringATask) {
  const std::string swapped = kSwappedBindings;
  set_state("recording");
  EXPECT_EQ(failure_of(host.call("main", "update_preference", {{"key", "input_bindings"}, {"value", swapped}})),
            "preference cannot change while a task is active");
  EXPECT_THAT(stored("input_bindings"), ::testing::IsEmpty());
  // All three carry on to the same idle refusal although their arguments differ. The keyboard
  // scheme command has another refusal on this platform, tested further down, so getting the idle
  // text here means the task state is checked before the platform.
  for (const auto& [command, args] : std::vector<std::pair<std::string, Json>>{
           {"set_translation_preferences", {{"source", "zh"}, {"destination", "language:en"}}},
           {"set_microphone_device", Json::object()},
           {"switch_windows_keyboard_scheme", {{"scheme", "left"}}}}) {
    EXPECT_EQ(failure_of(host.call("main", command, args)), "preference cannot change while a task is active")
        << command;
  }

  // The state is still `recording`: the trigger mode is exempt from the idle rule and has to take
  // effect during the task.
  EXPECT_EQ(host.call("main", "update_preference", {{"key", "voice_trigger_mode"}, {"value", "hold"}}), kNullReply);
  // The count is asserted before the loop, since a loop over an empty list would pass without
  // checking a single cell.
  ASSERT_EQ(host.services().voice_trigger_modes.size(), 2u) << "the mouse trigger's cell and the key tap's";
  for (const auto& cell : host.services().voice_trigger_modes) {
    EXPECT_EQ(cell->load(), static_cast<std::uint8_t>(core::VoiceTriggerMode::Hold));
  }
  EXPECT_EQ(host.services().preferences->current().voice_trigger_mode, core::VoiceTriggerMode::Hold);

  set_state("idle");
  // The very call refused above now succeeds, so the state was the only obstacle.
  EXPECT_EQ(host.call("main", "update_preference", {{"key", "input_bindings"}, {"value", swapped}}), kNullReply);
  // Compares parsed bindings, not text, with what the running triggers load, so formatting of the
  // stored JSON does not matter here.
  EXPECT_EQ(*host.services().input_bindings->load(), *core::parse_input_bindings(kSwappedBindings));
  // One event, although two preferences were saved in this test: the trigger mode change sent no
  // `preferences_changed`, and the refused calls sent none either.
  EXPECT_THAT(payloads("preferences_changed"), ::testing::ElementsAre(Json{{"keys", {"input_bindings"}}}));
}

TEST_F(PreferenceCommandsTest, AReadModelWithAPoisonedLockRefusesTheIdleRule) {
  // The exception leaves the scope while the lock is held, and that unwinding is what poisons it.
  // The catch lies outside the guard's scope, so the test goes on with the lock already released
  // and marked.
  try {
    auto model = host.services().read_model->lock();
    throw std::runtime_error("runtime failed half-way");
  } catch (const std::runtime_error&) {
  }
  // An unreadable state is answered with an error and not taken for idle, so a setter cannot slip
  // through after a runtime failure.
  EXPECT_EQ(failure_of(host.call("main", "set_microphone_device")),
            "read app state: poisoned lock: another task failed inside");
}

TEST_F(PreferenceCommandsTest, WithoutTheKeyTapTheBindingsAreSavedAndStillAnnounced) {
  // This test needs its own host and recorder, because the fixture's `host` is built with the key
  // tap cells and `events` listens to that one.
  CommandHost bare({.with_key_tap_cells = false});
  EventRecorder announced(bare.app());
  const std::string swapped = kSwappedBindings;
  EXPECT_EQ(bare.call("main", "update_preference", {{"key", "input_bindings"}, {"value", swapped}}), kNullReply);
  // Checks the preferences cache in place of the running bindings cell, as there is no key tap
  // here to read one.
  EXPECT_EQ(bare.services().preferences->current().input_bindings, *core::parse_input_bindings(kSwappedBindings));
  EXPECT_EQ(announced.named("preferences_changed").size(), 1u);
  // Only one cell remains where the full host has two, so index 0 below is the mouse trigger's
  // mode.
  EXPECT_EQ(bare.services().voice_trigger_modes.size(), 1u);
  EXPECT_EQ(bare.call("main", "update_preference", {{"key", "voice_trigger_mode"}, {"value", "hold"}}), kNullReply);
  EXPECT_EQ(bare.services().voice_trigger_modes[0]->load(), static_cast<std::uint8_t>(core::VoiceTriggerMode::Hold));
}

TEST_F(PreferenceCommandsTest, SavedValuesReachTheMouseTriggerAndTheLocaleIsAnnounced) {
  EXPECT_EQ(host.call("main", "update_preference", {{"key", "mouse_buttons_enabled"}, {"value", "true"}}), kNullReply);
  EXPECT_EQ(host.call("main", "update_preference", {{"key", "mouse_middle_role"}, {"value", "dictation"}}), kNullReply);
  {
    // The braces end the lock before the next command is called; held any longer, it could block
    // an update that has to reach the mouse trigger.
    auto mouse = host.services().mouse_trigger->lock();
    ASSERT_TRUE(mouse.has_value());
    EXPECT_TRUE((*mouse)->enabled());
    EXPECT_EQ((*mouse)->middle_role(), core::MouseMiddleRole::Dictation);
  }
  EXPECT_EQ(host.call("main", "update_preference", {{"key", "send_long_press_action"}, {"value", "open_code_review_panel"}}),
            kNullReply);
  EXPECT_EQ(host.call("main", "update_preference", {{"key", "locale"}, {"value", "fr"}}), kNullReply);
  // The payload is the bare locale string, unlike `preferences_changed`, which wraps its keys in
  // an object.
  EXPECT_THAT(payloads("locale_changed"), ::testing::ElementsAre(Json("fr")));
  EXPECT_THAT(stored("locale"), ::testing::ElementsAre("fr"));
}

TEST_F(PreferenceCommandsTest, AFailedWriteLeavesTheCacheAndTheTriggersAsTheyWere) {
  // With the table gone the value itself is still valid, so the call gets as far as the write and
  // fails there.
  execute_sql(host.db_file(), "DROP TABLE settings;");
  const auto reply = host.call("main", "update_preference", {{"key", "voice_trigger_mode"}, {"value", "hold"}});
  EXPECT_FALSE(reply.has_value());
  // Nothing here has set the mode before, so `Toggle` is the starting value. If the cache or a
  // cell were updated ahead of the write, `Hold` would show up here or in the loop below.
  EXPECT_EQ(host.services().preferences->current().voice_trigger_mode, core::VoiceTriggerMode::Toggle);
  for (const auto& cell : host.services().voice_trigger_modes) {
    EXPECT_EQ(cell->load(), static_cast<std::uint8_t>(core::VoiceTriggerMode::Toggle));
  }
  // The setter that saves two keys at once obeys the same rule: no saved row, no announcement.
  EXPECT_FALSE(host.call("main", "set_translation_preferences", {{"source", "zh"}, {"destination", "language:en"}})
                   .has_value());
  EXPECT_THAT(events.names(), ::testing::Not(::testing::Contains("preferences_changed")));
}

TEST_F(PreferenceCommandsTest, TranslationPreferencesReplyTheWholeRecordAndAnnounceBothKeys) {
  const auto reply = host.call("main", "set_translation_preferences", {{"source", "zh"}, {"destination", "style:sichuan"}});
  ASSERT_TRUE(reply.has_value()) << reply.error();
  // The reply is compared with the cache after the save, so a record built before the new values
  // were applied would fail.
  EXPECT_EQ(*reply, to_json(host.services().preferences->current()));
  // Adding or removing a field in the preferences record changes this count, and the same 29 is
  // expected of `get_preferences` in the small commands' tests. The next line also fixes which key
  // comes first.
  ASSERT_EQ(reply->size(), 29u);
  EXPECT_EQ(reply->begin().key(), "style_preference");
  EXPECT_EQ((*reply)["translation_destination"], "style:sichuan");
  // Both keys travel in one event, so a page reloads once and does not see a half-changed pair.
  EXPECT_THAT(payloads("preferences_changed"),
              ::testing::ElementsAre(Json{{"keys", {"translation_source_language", "translation_destination"}}}));
  // The destination accepted above with `zh` is refused with `en`, so source and destination are
  // checked as a pair and not each alone.
  EXPECT_EQ(failure_of(host.call("main", "set_translation_preferences",
                                 {{"source", "en"}, {"destination", "style:sichuan"}})),
            "translation destination style:sichuan is incompatible with source en");
}

TEST_F(PreferenceCommandsTest, TheMicrophoneWithoutADeviceIsTheSystemDefault) {
  EXPECT_EQ(host.call("main", "set_microphone_device", {{"deviceId", "usb-1"}}), kNullReply);
  EXPECT_EQ(host.services().preferences->current().mic_device_id, std::optional<std::string>("usb-1"));
  // Leaving out `deviceId` is a valid request that clears the choice of `usb-1`, and the tray
  // popup may make it too.
  EXPECT_EQ(host.call("tray-popup", "set_microphone_device"), kNullReply);
  EXPECT_EQ(host.services().preferences->current().mic_device_id, std::nullopt);
  // The row stays with empty text and is not deleted, while the cache reports `nullopt`; code
  // reading the table directly has to treat both as no device.
  EXPECT_THAT(stored("mic_device_id"), ::testing::ElementsAre(""));
  EXPECT_THAT(payloads("preferences_changed"),
              ::testing::ElementsAre(Json{{"keys", {"mic_device_id"}}}, Json{{"keys", {"mic_device_id"}}}));
}

TEST_F(PreferenceCommandsTest, KeyboardSchemesAreNotOfferedHere) {
  // The state is idle here, so the call passes that check and reaches the platform refusal.
  EXPECT_EQ(failure_of(host.call("main", "switch_windows_keyboard_scheme", {{"scheme", "left"}})),
            "windows keyboard schemes are only available on Windows");
  EXPECT_THAT(stored("windows_keyboard_scheme"), ::testing::IsEmpty());
  EXPECT_EQ(events.size(), 0u);
}

TEST_F(PreferenceCommandsTest, ProviderSettingsShowAndFocusTheMainWindow) {
  // The host starts without a main window, so this first call has nothing to show; the event must
  // not go out in that case either.
  EXPECT_EQ(failure_of(host.call("tray-popup", "open_provider_settings")), "主窗口未找到");
  EXPECT_EQ(events.size(), 0u);
  host.app().add_window("main");
  EXPECT_EQ(host.call("tray-popup", "open_provider_settings"), kNullReply);
  const auto main = host.app().get_window("main")->snapshot();
  EXPECT_TRUE(main.visible);
  EXPECT_TRUE(main.focused);
  // Exactly one event with a null payload: the failed first call added none.
  EXPECT_THAT(payloads("switch_to_provider_settings"), ::testing::ElementsAre(Json(nullptr)));
}

}  // namespace
}  // namespace talvoro::testing
