/*
 * Saves preferences through the service and checks that the returned result, the settings rows and
 * the cached preferences agree. A value is checked first, then written, then applied to the cache,
 * so a refusal or a failed write must leave both the table and the cache as they were. The
 * translation settings are linked: a target brings its source and destination with it, and a
 * single half must fit the cached other half. A service built here without a load starts from the
 * default preferences, and one without a database runs the same checks but keeps its changes in
 * memory.
 */
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/json.hpp"
#include "core/input_bindings/builtin_bindings.hpp"
#include "core/input_bindings/input_bindings_json.hpp"
#include "preferences_test_support.hpp"
#include "support/expected_error.hpp"
#include "support/log_capture.hpp"
#include "support/sqlite_file.hpp"
#include "support/test_names.hpp"

namespace talvoro::testing {
namespace {

using core::UserPreferences;
using ::testing::IsEmpty;
using ::testing::StartsWith;

using Table = std::vector<std::vector<std::string>>;

struct RefusedCase {
  std::string label;
  std::string key;
  std::string value;
  std::string error;  // a prefix when it ends with ": "
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.key << " = " << c.value; }

class RefusedSaveTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedSaveTest, WritesNothingAndChangesNothing) {
  const RefusedCase& c = GetParam();
  PreferencesSandbox sandbox;
  // No load is run, as it would write a notice row; the table can therefore be expected to stay
  // empty and the cache to equal the defaults.
  core::PreferencesService service(sandbox.db);

  auto saved = service.save_preference_blocking(c.key, c.value);
  ASSERT_FALSE(saved);
  // The ending marks an error whose tail is the JSON parser's own text, such as `invalid
  // input_bindings json: `, where just the part before it is compared.
  if (c.error.ends_with(": ")) {
    EXPECT_THAT(saved.error(), StartsWith(c.error));
  } else {
    EXPECT_EQ(saved.error(), c.error);
  }
  EXPECT_THAT(sandbox.stored_rows(), IsEmpty());
  EXPECT_EQ(service.current(), UserPreferences::default_preferences());
}

// Flag words get no leniency on saving: `True` and `true ` are refused, and the error repeats the
// value with its space. For the NUL case, bindings of n bytes put the bad byte at column n + 1.
// The two windows_keyboard_scheme cases show that the word is judged before the platform: `up` is
// invalid, while `left` is a known word turned down because this is not Windows.
INSTANTIATE_TEST_SUITE_P(
    Values, RefusedSaveTest,
    ::testing::Values(
        RefusedCase{"flag yes", "mouse_buttons_enabled", "yes", "invalid mouse_buttons_enabled: yes"},
        RefusedCase{"flag True", "onboarding_completed", "True", "invalid onboarding_completed: True"},
        RefusedCase{"flag trailing space", "send_on_completion", "true ", "invalid send_on_completion: true "},
        RefusedCase{"trigger mode press", "voice_trigger_mode", "press", "invalid voice_trigger_mode: press"},
        RefusedCase{"long press open", "send_long_press_action", "open", "invalid send_long_press_action: open"},
        RefusedCase{"middle role Gesture", "mouse_middle_role", "Gesture", "invalid mouse_middle_role: Gesture"},
        RefusedCase{"retention 1d", "history_text_retention", "1d", "invalid history_text_retention: 1d"},
        RefusedCase{"target zh_to_fr", "translation_target", "zh_to_fr", "invalid translation_target: zh_to_fr"},
        RefusedCase{"notice later", "default_bindings_notice", "later", "invalid default_bindings_notice: later"},
        RefusedCase{"bindings cut", "input_bindings", "{\"bindings\":", "invalid input_bindings json: "},
        RefusedCase{"bindings empty", "input_bindings", R"({"bindings":[]})", "invalid input_bindings: MissingSpeak"},
        // Valid bindings with anything after a NUL byte: the whole value is unreadable, not stored whole.
        RefusedCase{"bindings NUL", "input_bindings", default_bindings_json() + std::string(1, '\0') + "\xff{}",
                    "invalid input_bindings json: syntax error at line 1, column " +
                        std::to_string(default_bindings_json().size() + 1) + ": unexpected NUL byte"},
        RefusedCase{"source mn-Cyrl", "translation_source_language", "mn-Cyrl", "invalid translation_source_language: mn-Cyrl"},
        RefusedCase{"destination empty", "translation_destination", "language:", "invalid translation_destination: language:"},
        RefusedCase{"destination trailing space", "translation_destination", "style:wuhan ", "invalid translation_destination: style:wuhan "},
        RefusedCase{"windows scheme left", "windows_keyboard_scheme", "left", "windows keyboard schemes are only available on Windows"},
        RefusedCase{"windows scheme up", "windows_keyboard_scheme", "up", "invalid windows_keyboard_scheme: up"},
        // Unknown keys are refused before anything is written; the rollout key belongs to the /config poll.
        RefusedCase{"unknown key", "no_such_key", "1", "未知偏好键: no_such_key"},
        RefusedCase{"rollout seed", "rollout_short_press_model_first_cached", "true",
                    "未知偏好键: rollout_short_press_model_first_cached"},
        RefusedCase{"windows bindings", "windows_input_bindings_right", default_bindings_json(),
                    "未知偏好键: windows_input_bindings_right"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) {
      return test_name_from_label(info.param.label);
    });

TEST(PreferencesSaveTest, UnknownKeysAreLoggedAndRefusedWithoutADatabaseToo) {
  LogCapture log;
  core::PreferencesService service(nullptr);
  // The key is checked before the database matters, so an unknown one is not quietly accepted into
  // memory when there is none.
  EXPECT_EQ(error_of(service.save_preference_blocking("shortcut", "x")), "未知偏好键: shortcut");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[preferences] 未知 key: shortcut"});
}

struct AcceptedCase {
  std::string key;
  std::string value;
  std::function<bool(const UserPreferences&)> cached;
  // The full line expected in the log. It differs from the value where that must not appear, as
  // for the microphone identifier, or is too long, as for the bindings.
  std::string saved_line;
};

void PrintTo(const AcceptedCase& c, std::ostream* os) { *os << c.key << " = " << c.value; }

class AcceptedSaveTest : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(AcceptedSaveTest, StoresTheValueAsGivenAndUpdatesTheCache) {
  const AcceptedCase& c = GetParam();
  PreferencesSandbox sandbox;
  core::PreferencesService service(sandbox.db);
  LogCapture log;

  ASSERT_EQ(error_of(service.save_preference_blocking(c.key, c.value)), std::nullopt);
  // The text is stored as given, not as understood: `HUMOR` stays in the table while the cache
  // holds Standard, and each later load reads the word anew.
  EXPECT_EQ(sandbox.stored_rows(), (Table{{c.key, c.value}}));
  EXPECT_TRUE(c.cached(service.current()));
  EXPECT_EQ(log.lines(), std::vector<std::string>{c.saved_line});
}

// An empty text is a real value here. For the microphone it clears the choice, logged as unset,
// and for a hotkey the cache holds an empty string until the next start turns it back into the
// default. In both cases a row with an empty value is written.
INSTANTIATE_TEST_SUITE_P(
    Values, AcceptedSaveTest,
    ::testing::Values(
        AcceptedCase{"style_preference", "HUMOR",
                     [](const UserPreferences& p) { return p.style_preference == core::StyleId::Standard; },
                     "[preferences] 已保存: style_preference = HUMOR"},
        AcceptedCase{"length_hint", "short",
                     [](const UserPreferences& p) { return p.length_hint == core::LengthHint::Short; },
                     "[preferences] 已保存: length_hint = short"},
        AcceptedCase{"send_action_mode", "ctrl_enter",
                     [](const UserPreferences& p) { return p.send_action_mode == core::SendActionMode::CtrlEnter; },
                     "[preferences] 已保存: send_action_mode = ctrl_enter"},
        AcceptedCase{"mouse_middle_role", "dictation",
                     [](const UserPreferences& p) { return p.mouse_middle_role == core::MouseMiddleRole::Dictation; },
                     "[preferences] 已保存: mouse_middle_role = dictation"},
        AcceptedCase{"agent_takeover_active", "false", [](const UserPreferences& p) { return !p.agent_takeover_active; },
                     "[preferences] 已保存: agent_takeover_active = false"},
        AcceptedCase{"mic_device_id", "", [](const UserPreferences& p) { return !p.mic_device_id.has_value(); },
                     "[preferences] 已保存: mic_device_id = unset"},
        AcceptedCase{"mic_device_id", "usb-42",
                     [](const UserPreferences& p) { return p.mic_device_id == "usb-42"; },
                     "[preferences] 已保存: mic_device_id = [redacted]"},
        AcceptedCase{"hotkey_main", "", [](const UserPreferences& p) { return p.hotkey_main.empty(); },
                     "[preferences] 已保存: hotkey_main = "},
        AcceptedCase{"locale", "简体中文", [](const UserPreferences& p) { return p.locale == "简体中文"; },
                     "[preferences] 已保存: locale = 简体中文"},
        AcceptedCase{"voice_language", "粤语", [](const UserPreferences& p) { return p.voice_language == "粤语"; },
                     "[preferences] 已保存: voice_language = 粤语"},
        AcceptedCase{"region", "intl", [](const UserPreferences& p) { return p.region == "intl"; },
                     "[preferences] 已保存: region = intl"},
        AcceptedCase{"default_bindings_notice", "shown",
                     [](const UserPreferences& p) { return p.default_bindings_notice == "shown"; },
                     "[preferences] 已保存: default_bindings_notice = shown"},
        AcceptedCase{"default_bindings_notice", "pending",
                     [](const UserPreferences& p) { return p.default_bindings_notice == "pending"; },
                     "[preferences] 已保存: default_bindings_notice = pending"},
        AcceptedCase{"default_bindings_notice", "skipped",
                     [](const UserPreferences& p) { return p.default_bindings_notice == "skipped"; },
                     "[preferences] 已保存: default_bindings_notice = skipped"},
        AcceptedCase{"input_bindings", default_bindings_json(),
                     [](const UserPreferences& p) { return p.input_bindings == core::default_input_bindings(); },
                     "[preferences] 已保存: input_bindings = [bindings json]"},
        AcceptedCase{"translation_destination", "language:mn-Mong",
                     [](const UserPreferences& p) { return p.translation_destination == "language:mn-Mong"; },
                     "[preferences] 已保存: translation_destination = language:mn-Mong"}),
    [](const ::testing::TestParamInfo<AcceptedCase>& info) {
      // The index keeps the names apart, since mic_device_id and default_bindings_notice occur
      // more than once.
      return test_name_from_label(info.param.key + "_" + std::to_string(info.index));
    });

TEST(PreferencesSaveTest, SavedValuesComeBackOnTheNextStart) {
  PreferencesSandbox sandbox;
  {
    core::PreferencesService service(sandbox.db);
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"voice_trigger_mode", "hold"}, {"save_history_text_enabled", "true"}, {"locale", "zh-TW"},
             {"mic_device_id", "usb-42"}, {"hotkey_main", ""}}) {
      ASSERT_EQ(error_of(service.save_preference_blocking(key, value)), std::nullopt) << key;
    }
  }
  // The first service is gone by now, so these values can only have come back through the table.
  const auto prefs = sandbox.started()->current();
  EXPECT_EQ(prefs.voice_trigger_mode, core::VoiceTriggerMode::Hold);
  EXPECT_TRUE(prefs.save_history_text_enabled);
  EXPECT_EQ(prefs.locale, "zh-TW");
  EXPECT_EQ(prefs.mic_device_id, "usb-42");
  EXPECT_EQ(prefs.hotkey_main, "ctrl+shift+space") << "an empty stored hotkey loads as the default";
}

TEST(PreferencesSaveTest, ATranslationTargetStoresItsPairSoTheChoiceSurvivesARestart) {
  PreferencesSandbox sandbox;
  {
    core::PreferencesService service(sandbox.db);
    // An explicit pair is stored first because a load prefers a valid stored pair to the target.
    // If saving ja_to_zh left the rows en and language:fr in place, the next start would bring
    // them back and the user's choice would be lost.
    ASSERT_TRUE(service.save_translation_preferences_blocking("en", "language:fr"));
    ASSERT_EQ(error_of(service.save_preference_blocking("translation_target", "ja_to_zh")), std::nullopt);
    const auto prefs = service.current();
    EXPECT_EQ(prefs.translation_target, core::TranslationTarget::JaToZh);
    EXPECT_EQ(prefs.translation_source_language, "ja");
    EXPECT_EQ(prefs.translation_destination, "language:zh");
  }
  EXPECT_EQ(sandbox.stored_rows(), (Table{{"translation_destination", "language:zh"},
                                          {"translation_source_language", "ja"},
                                          {"translation_target", "ja_to_zh"}}));

  const auto reloaded = sandbox.started()->current();
  EXPECT_EQ(reloaded.translation_target, core::TranslationTarget::JaToZh);
  EXPECT_EQ(reloaded.translation_source_language, "ja");
  EXPECT_EQ(reloaded.translation_destination, "language:zh");
}

TEST(PreferencesSaveTest, ATranslationTargetIsStoredWithItsPairOrNotAtAll) {
  PreferencesSandbox sandbox;
  ASSERT_TRUE(sandbox.db->upsert_setting_blocking("translation_target", "zh_to_en"));
  // The trigger refuses just the destination row, so the target and source could still be written
  // on their own. The old zh_to_en surviving below shows that the rows go in together or are
  // rolled back. The text given to RAISE is what ends up after the colon in the error.
  execute_sql(sandbox.db_file(),
              "CREATE TRIGGER refuse_pair BEFORE INSERT ON settings WHEN NEW.key = 'translation_destination' "
              "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  core::PreferencesService service(sandbox.db);

  EXPECT_EQ(error_of(service.save_preference_blocking("translation_target", "zh_to_wuhan")),
            "settings 原子 upsert 失败: refused");
  EXPECT_EQ(sandbox.stored_rows(), (Table{{"translation_target", "zh_to_en"}}));
  EXPECT_EQ(service.current(), UserPreferences::default_preferences());
}

TEST(PreferencesSaveTest, AHalfOfThePairMustFitTheCachedOtherHalf) {
  PreferencesSandbox sandbox;
  core::PreferencesService service(sandbox.db);
  // Saving this target caches zh with style:sichuan. The source `en` is a valid word, but it is
  // refused because that style needs a Chinese source.
  ASSERT_EQ(error_of(service.save_preference_blocking("translation_target", "zh_to_sichuan")), std::nullopt);
  EXPECT_EQ(error_of(service.save_preference_blocking("translation_source_language", "en")),
            "translation destination style:sichuan is incompatible with source en");

  // Changing both halves in one call gets past the conflict, as they are checked against each
  // other and not against the cache. The cached source is then en, which lets the same rule be
  // tried from the destination's side.
  ASSERT_TRUE(service.save_translation_preferences_blocking("en", "language:zh"));
  EXPECT_EQ(error_of(service.save_preference_blocking("translation_destination", "style:wuhan")),
            "translation destination style:wuhan is incompatible with source en");
  EXPECT_EQ(service.current().translation_destination, "language:zh");
  EXPECT_EQ(sandbox.stored("translation_destination"), "language:zh");
}

TEST(PreferencesSaveTest, ThePairIsSavedTogetherAndLeavesTheTargetAlone) {
  PreferencesSandbox sandbox;
  core::PreferencesService service(sandbox.db);
  LogCapture log;

  auto saved = service.save_translation_preferences_blocking("en", "language:zh");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->translation_source_language, "en");
  EXPECT_EQ(saved->translation_destination, "language:zh");
  // The target keeps its default although the pair now runs from en to zh. The two may disagree,
  // and a target row must not appear in the table either.
  EXPECT_EQ(saved->translation_target, core::TranslationTarget::ZhToEn);
  EXPECT_EQ(*saved, service.current());
  EXPECT_EQ(sandbox.stored_rows(),
            (Table{{"translation_destination", "language:zh"}, {"translation_source_language", "en"}}));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[preferences] 已原子保存翻译源/目标"});
}

TEST(PreferencesSaveTest, ThePairIsRefusedWholeWhenAnyPartIsWrong) {
  struct Case {
    std::string source;
    std::string destination;
    std::string error;
  };
  PreferencesSandbox sandbox;
  core::PreferencesService service(sandbox.db);
  // In the last case both halves are valid alone and fail just in combination. One service serves
  // all the cases, since a refusal must leave nothing behind for the next; the checks after the
  // loop cover them together.
  for (const Case& c : {Case{"xx", "language:zh", "invalid translation_source_language: xx"},
                        Case{"en", "language:xx", "invalid translation_destination: language:xx"},
                        Case{"en", "style:beijing", "translation destination style:beijing is incompatible with source en"}}) {
    auto saved = service.save_translation_preferences_blocking(c.source, c.destination);
    EXPECT_EQ(error_of(saved), c.error);
  }
  EXPECT_THAT(sandbox.stored_rows(), IsEmpty());
  EXPECT_EQ(service.current(), UserPreferences::default_preferences());
}

// Each half is fine with the default pair (zh, language:en) but the two together are forbidden. The
// first save is held inside its write; a second save that was checked before the first one applied
// would reach the store meanwhile, so the first write waits for it (briefly: with the check and the
// apply under one lock it never comes).
TEST(PreferencesSaveTest, TwoSavesAtOnceNeverStoreAForbiddenPair) {
  PreferencesSandbox sandbox;
  core::PreferencesService service(sandbox.failing);
  std::mutex mutex;
  std::condition_variable arrived;
  int writes = 0;
  // Runs on the saving thread inside its write. The mutex guards the counter, because with a
  // faulty order of locks both threads could be in here at once. In the expected course the count
  // stays at 1 and the wait simply runs out after 300 ms.
  sandbox.failing->before_write = [&] {
    std::unique_lock lock(mutex);
    ++writes;
    arrived.notify_all();
    arrived.wait_for(lock, std::chrono::milliseconds(300), [&] { return writes >= 2; });
  };

  // A default-constructed expected holds success, so the empty error below would not prove that
  // the first save ran; the stored row does.
  std::expected<void, std::string> destination;
  std::expected<void, std::string> source;
  std::thread first([&] { destination = service.save_preference_blocking("translation_destination", "style:beijing"); });
  {
    // The second save may start only once the first is inside its write. Otherwise it might win,
    // storing en and leaving style:beijing to be refused, and the expectations would be the wrong
    // way round.
    std::unique_lock lock(mutex);
    arrived.wait(lock, [&] { return writes >= 1; });
  }
  std::thread second([&] { source = service.save_preference_blocking("translation_source_language", "en"); });
  // Both results are plain variables written by the threads, so they may be read only after the
  // joins.
  first.join();
  second.join();

  EXPECT_EQ(error_of(destination), std::nullopt);
  // This error names style:beijing, so the second save was checked against the first one's result.
  // Against the default language:en it would have passed.
  EXPECT_EQ(error_of(source), "translation destination style:beijing is incompatible with source en");
  const UserPreferences cached = service.current();
  EXPECT_EQ(cached.translation_source_language, "zh");
  EXPECT_EQ(cached.translation_destination, "style:beijing");
  EXPECT_EQ(sandbox.stored_rows(), (Table{{"translation_destination", "style:beijing"}}));
}

TEST(PreferencesSaveTest, AFailedWriteLeavesTheCacheAsItWas) {
  PreferencesSandbox sandbox;
  // Both ways of saving are tried, as each has to hold back its change to the cache when the write
  // fails.
  sandbox.failing->failing_writes = true;
  core::PreferencesService service(sandbox.failing);

  EXPECT_EQ(error_of(service.save_preference_blocking("locale", "en")), "disk I/O error");
  EXPECT_EQ(error_of(service.save_translation_preferences_blocking("en", "language:zh")), "disk I/O error");
  EXPECT_EQ(service.current(), UserPreferences::default_preferences());
}

TEST(PreferencesSaveTest, TheDatabaseErrorTextComesBackFromASave) {
  PreferencesSandbox sandbox;
  execute_sql(sandbox.db_file(), "DROP TABLE settings");
  // Opened after the table was dropped, and opening does not bring it back, so the save meets a
  // missing table. The error joins the operation's name with SQLite's own message.
  auto db = sandbox.open_database();
  core::PreferencesService service(db);
  EXPECT_EQ(error_of(service.save_preference_blocking("locale", "en")), "settings upsert 失败: no such table: settings");
  EXPECT_EQ(service.current().locale, "");
}

TEST(PreferencesSaveTest, WithoutADatabaseChangesLiveInMemoryOnly) {
  core::PreferencesService service(nullptr);
  ASSERT_EQ(error_of(service.save_preference_blocking("voice_trigger_mode", "hold")), std::nullopt);
  ASSERT_TRUE(service.save_translation_preferences_blocking("ko", "language:ja"));
  const auto prefs = service.current();
  EXPECT_EQ(prefs.voice_trigger_mode, core::VoiceTriggerMode::Hold);
  EXPECT_EQ(prefs.translation_source_language, "ko");

  // A second service without a database stands for a restart: it has nothing to read, so hold and
  // ko are gone.
  core::PreferencesService next_start(nullptr);
  next_start.load_initial_blocking();
  EXPECT_EQ(next_start.current(), UserPreferences::default_preferences());
}

TEST(ParseBoolPreferenceTest, AcceptsExactlyTrueAndFalse) {
  // The extra parentheses keep the macro from splitting its arguments at the comma in the template
  // list.
  EXPECT_EQ(core::parse_bool_preference("k", "true"), (std::expected<bool, std::string>(true)));
  EXPECT_EQ(core::parse_bool_preference("k", "false"), (std::expected<bool, std::string>(false)));
  // The quoted `"true"` is refused here although a stored quoted flag loads; dropping quotes
  // belongs to loading, not to this parser. The key passed in serves for the message.
  for (const std::string value : {"True", "1", "", " false", "\"true\"", "是"}) {
    EXPECT_EQ(error_of(core::parse_bool_preference("send_on_completion", value)),
              "invalid send_on_completion: " + value);
  }
}

}  // namespace
}  // namespace talvoro::testing
