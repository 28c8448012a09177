/*
 * Starts the preferences service over prepared settings rows and checks the preferences it ends up
 * with, the lines it logs and the rows left in the table. A typical test fills a sandbox, opens a
 * log capture and only then starts the service, because the load runs during the start and logs as
 * it goes. Tables of cases drive three parts: single keys, the translation pair and the
 * default_bindings_notice decision. The other tests cover an empty table, a row that is not text,
 * failing reads and writes, and a service without a database.
 */
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/json.hpp"
#include "core/input_bindings/builtin_bindings.hpp"
#include "core/input_bindings/input_bindings_json.hpp"
#include "preferences_test_support.hpp"
#include "support/log_capture.hpp"
#include "support/sqlite_file.hpp"
#include "support/test_names.hpp"

namespace talvoro::testing {
namespace {

using core::UserPreferences;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

using Rows = std::vector<std::pair<std::string, std::string>>;

// Keeps the lines of this component, so that output from others cannot upset a comparison with an
// exact list.
std::vector<std::string> preference_lines(const LogCapture& log) { return log.with_prefix("[preferences]"); }

TEST(PreferencesLoadTest, EmptyTableLogsEveryDefaultInKeyOrderAndDecidesTheNotice) {
  PreferencesSandbox sandbox;
  LogCapture log;
  auto service = sandbox.started();

  // ElementsAre fixes order and number as well as wording, so a key that starts logging must be
  // added at its place here. The notice line comes last because its decision needs the onboarding
  // flag and the input_bindings row. voice_language leaves no line when unset.
  EXPECT_THAT(preference_lines(log),
              ElementsAre("[preferences] style_preference 未设置，使用默认值", "[preferences] length_hint 未设置，使用默认值",
                          "[preferences] hotkey_main 未设置，使用默认值", "[preferences] hotkey_send 未设置，使用默认值",
                          "[preferences] hotkey_undo 未设置，使用默认值", "[preferences] mic_device_id 未设置，使用系统默认",
                          "[preferences] send_action_mode 未设置，使用默认值",
                          "[preferences] send_long_press_action not set, using default",
                          "[preferences] mouse_buttons_enabled 未设置，使用默认值",
                          "[preferences] external_hardware_enabled 未设置，使用默认值",
                          "[preferences] translation_target 未设置，使用默认值",
                          "[preferences] translation pair source=zh destination=language:en",
                          "[preferences] send_on_completion 未设置，使用默认值（关闭）",
                          "[preferences] save_history_text_enabled 未设置，使用默认值（关闭）",
                          "[preferences] history_text_retention 未设置，使用默认值（24h）",
                          "[preferences] mute_during_recording_enabled 未设置，使用默认值（关闭）",
                          "[preferences] agent_takeover_active 未设置，使用默认值（开启）",
                          "[preferences] locale 未设置，跟随系统语言", "[preferences] region 未设置（有效区恒=构建区）",
                          "[preferences] onboarding_completed 未设置，默认 false",
                          "[preferences] voice_trigger_mode not set, using default (toggle)",
                          "[preferences] mouse_middle_role not set, using default (gesture)",
                          "[preferences] input_bindings 未设置，使用默认键位",
                          "[preferences] 默认键位迁移评估 → default_bindings_notice = skipped"));

  UserPreferences expected = UserPreferences::default_preferences();
  expected.default_bindings_notice = "skipped";
  EXPECT_EQ(service->current(), expected);
  // The notice is the one row a start adds. Keys that fell back to a default are not written back,
  // so they stay unset in the table.
  EXPECT_EQ(sandbox.stored_rows(), (std::vector<std::vector<std::string>>{{"default_bindings_notice", "skipped"}}));
}

struct LoadCase {
  std::string label;
  Rows rows;
  // Looks at the fields the case is about. Comparing whole preferences with the defaults would
  // fail, since a start without a stored notice also decides one.
  std::function<bool(const UserPreferences&)> holds;
  std::vector<std::string> lines;     // each must appear
  std::vector<std::string> absent{};  // none may appear (no line may even contain them)
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LoadCase; without it a failure would show the parameter as raw bytes.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.label; }

class PreferenceRowTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(PreferenceRowTest, LoadsTheRowByItsKeysRule) {
  const LoadCase& c = GetParam();
  PreferencesSandbox sandbox;
  sandbox.store(c.rows);
  LogCapture log;
  auto service = sandbox.started();

  EXPECT_TRUE(c.holds(service->current()));
  for (const auto& line : c.lines) {
    EXPECT_THAT(preference_lines(log), Contains(line));
  }
  // Searches the whole log, not just the preference lines, and for a part of a line, so a
  // microphone identifier is caught whoever logs it.
  for (const auto& text : c.absent) {
    for (const auto& line : log.lines()) {
      EXPECT_THAT(line, Not(::testing::HasSubstr(text)));
    }
  }
}

// Quotes around a stored value are dropped: `"true"` loads as true. Spaces are not: ` true` is
// invalid and send_on_completion keeps its default false. A bad flag is logged as invalid, whereas
// an unknown style loads as Standard with the usual line. `FALSE` is tried on a flag that defaults
// to true, so a lenient reader would show. Labels become test names, which must differ within the
// suite.
INSTANTIATE_TEST_SUITE_P(
    Rows, PreferenceRowTest,
    ::testing::Values(
        LoadCase{"quoted flag", {{"mouse_buttons_enabled", "\"true\""}},
                 [](const UserPreferences& p) { return p.mouse_buttons_enabled; },
                 {"[preferences] 加载 mouse_buttons_enabled = true"}},
        LoadCase{"flag with a leading space", {{"send_on_completion", " true"}},
                 [](const UserPreferences& p) { return !p.send_on_completion; },
                 {"[preferences] invalid send_on_completion:  true"}},
        LoadCase{"flag in capitals", {{"agent_takeover_active", "FALSE"}},
                 [](const UserPreferences& p) { return p.agent_takeover_active; },
                 {"[preferences] invalid agent_takeover_active: FALSE"}},
        LoadCase{"flag false", {{"agent_takeover_active", "false"}},
                 [](const UserPreferences& p) { return !p.agent_takeover_active; },
                 {"[preferences] 加载 agent_takeover_active = false"}},
        LoadCase{"style in capitals", {{"style_preference", "HUMOR"}},
                 [](const UserPreferences& p) { return p.style_preference == core::StyleId::Standard; },
                 {"[preferences] 加载 style_preference = Standard"}},
        LoadCase{"quoted style", {{"style_preference", "\"sichuan_light\""}},
                 [](const UserPreferences& p) { return p.style_preference == core::StyleId::SichuanLight; },
                 {"[preferences] 加载 style_preference = SichuanLight"}},
        LoadCase{"trigger mode", {{"voice_trigger_mode", "hold"}},
                 [](const UserPreferences& p) { return p.voice_trigger_mode == core::VoiceTriggerMode::Hold; },
                 {"[preferences] loaded voice_trigger_mode = Hold"}},
        LoadCase{"unknown long-press word", {{"send_long_press_action", "open_panel"}},
                 [](const UserPreferences& p) {
                   // An unknown word in the table becomes Disabled and is logged as an ordinary
                   // load, while saving an unknown word is refused with an error.
                   return p.send_long_press_action == core::SendLongPressAction::Disabled;
                 },
                 {"[preferences] loaded send_long_press_action = Disabled"}},
        LoadCase{"middle button", {{"mouse_middle_role", "dictation"}},
                 [](const UserPreferences& p) { return p.mouse_middle_role == core::MouseMiddleRole::Dictation; },
                 {"[preferences] loaded mouse_middle_role = Dictation"}},
        LoadCase{"retention", {{"history_text_retention", "7d"}},
                 [](const UserPreferences& p) { return p.history_text_retention == core::HistoryTextRetention::Days7; },
                 {"[preferences] 加载 history_text_retention = Days7"}},
        LoadCase{"unknown retention", {{"history_text_retention", "1d"}},
                 [](const UserPreferences& p) {
                   // Hours24 is also the default, so the value alone would not show that the row
                   // was read; the expected line does, as it reports a load and not an unset key.
                   return p.history_text_retention == core::HistoryTextRetention::Hours24;
                 },
                 {"[preferences] 加载 history_text_retention = Hours24"}},
        LoadCase{"send action", {{"send_action_mode", "ctrl_enter"}, {"length_hint", "expand"}},
                 [](const UserPreferences& p) {
                   return p.send_action_mode == core::SendActionMode::CtrlEnter &&
                          p.length_hint == core::LengthHint::Expand;
                 },
                 {"[preferences] 加载 send_action_mode = CtrlEnter", "[preferences] 加载 length_hint = Expand"}},
        LoadCase{"empty hotkey keeps the default and logs nothing",
                 {{"hotkey_main", ""}},
                 [](const UserPreferences& p) { return p.hotkey_main == "ctrl+shift+space"; },
                 {},
                 {"hotkey_main"}},
        LoadCase{"quoted hotkey", {{"hotkey_undo", "\"ctrl+alt+z\""}},
                 [](const UserPreferences& p) { return p.hotkey_undo == "ctrl+alt+z"; },
                 {"[preferences] 加载 hotkey_undo = ctrl+alt+z"}},
        LoadCase{"microphone identifier is never logged", {{"mic_device_id", "BuiltInMicrophoneDevice"}},
                 [](const UserPreferences& p) { return p.mic_device_id == "BuiltInMicrophoneDevice"; },
                 {"[preferences] 加载 mic_device_id = [redacted]"},
                 {"BuiltInMicrophoneDevice"}},
        LoadCase{"empty microphone", {{"mic_device_id", ""}},
                 [](const UserPreferences& p) { return !p.mic_device_id.has_value(); },
                 {},
                 {"mic_device_id"}},
        LoadCase{"texts", {{"locale", "简体中文"}, {"region", "intl"}},
                 [](const UserPreferences& p) { return p.locale == "简体中文" && p.region == "intl"; },
                 {"[preferences] 加载 locale = 简体中文", "[preferences] 加载 region = intl"}},
        LoadCase{"only quotes", {{"locale", "\"\""}},
                 [](const UserPreferences& p) { return p.locale.empty(); },
                 {},
                 {"locale ="}},
        LoadCase{"bindings without speak", {{"input_bindings", R"({"bindings":[]})"}},
                 [](const UserPreferences& p) { return p.input_bindings == core::default_input_bindings(); },
                 {"[preferences] input_bindings 校验失败 MissingSpeak，回落默认键位"}},
        LoadCase{"valid bindings", {{"input_bindings", default_bindings_json()}},
                 [](const UserPreferences& p) { return p.input_bindings == core::default_input_bindings(); },
                 {"[preferences] loaded input_bindings (4 bindings)"}},
        LoadCase{"onboarding flag", {{"onboarding_completed", "true"}},
                 [](const UserPreferences& p) { return p.onboarding_completed; },
                 {"[preferences] 加载 onboarding_completed = true"}}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return test_name_from_label(info.param.label); });

TEST(PreferencesLoadTest, BindingsThatAreNotJsonLogTheParserMessage) {
  PreferencesSandbox sandbox;
  sandbox.store({{"input_bindings", "{bindings"}});
  LogCapture log;
  sandbox.started();
  const auto lines = log.with_prefix("[preferences] input_bindings 解析失败: ");
  // Just the prefix and the fallback at the end are fixed, which leaves the parser free to word
  // its message differently.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::EndsWith("，回落默认键位"));
}

TEST(PreferencesLoadTest, ARowThatIsNotTextLoadsAsUnset) {
  PreferencesSandbox sandbox;
  // X'FFFE' is an SQLite blob literal, and a blob stays one whatever the column's affinity. Raw
  // SQL is needed because the rows given to store() are strings. The key then counts as unset and
  // the rest of the load goes on.
  execute_sql(sandbox.db_file(), "INSERT INTO settings (key, value_json) VALUES ('locale', X'FFFE')");
  LogCapture log;
  auto service = sandbox.started();
  EXPECT_TRUE(log.contains("[preferences] locale 未设置，跟随系统语言"));
  EXPECT_EQ(service->current().locale, "");
}

// The rows are the input; source and destination are the pair expected after the load, wherever it
// came from.
struct PairCase {
  std::string label;
  Rows rows;
  std::string source;
  std::string destination;
};

void PrintTo(const PairCase& c, std::ostream* os) { *os << c.label; }

class TranslationPairLoadTest : public ::testing::TestWithParam<PairCase> {};

TEST_P(TranslationPairLoadTest, TakesTheStoredPairOnlyWhenBothHalvesCountAndFit) {
  const PairCase& c = GetParam();
  PreferencesSandbox sandbox;
  sandbox.store(c.rows);
  LogCapture log;
  auto service = sandbox.started();

  const auto prefs = service->current();
  EXPECT_EQ(prefs.translation_source_language, c.source);
  EXPECT_EQ(prefs.translation_destination, c.destination);
  EXPECT_TRUE(log.contains("[preferences] translation pair source=" + c.source + " destination=" + c.destination));
}

// A stored pair wins over the target when both halves are valid and fit: en with language:ja beats
// zh_to_ko. Otherwise both halves are dropped and the target decides. So en with style:beijing
// gives way to zh_to_sichuan, hence zh and style:sichuan, and the valid source en is lost along
// with `language:EN`. Without a target the default pair zh and language:en stands, as with
// mn-Cyrl, which can be a destination but not a source.
INSTANTIATE_TEST_SUITE_P(
    Pairs, TranslationPairLoadTest,
    ::testing::Values(
        PairCase{"nothing stored", {}, "zh", "language:en"},
        PairCase{"only the target", {{"translation_target", "ja_to_zh"}}, "ja", "language:zh"},
        PairCase{"both halves valid",
                 {{"translation_target", "zh_to_ko"},
                  {"translation_source_language", "en"},
                  {"translation_destination", "language:ja"}},
                 "en",
                 "language:ja"},
        PairCase{"quoted halves",
                 {{"translation_source_language", "\"fr\""}, {"translation_destination", "\"language:mn-Cyrl\""}},
                 "fr",
                 "language:mn-Cyrl"},
        PairCase{"style needs a Chinese source",
                 {{"translation_target", "zh_to_sichuan"},
                  {"translation_source_language", "en"},
                  {"translation_destination", "style:beijing"}},
                 "zh",
                 "style:sichuan"},
        PairCase{"only one half stored",
                 {{"translation_target", "en_to_zh"}, {"translation_source_language", "ja"}},
                 "en",
                 "language:zh"},
        PairCase{"a destination in capitals is dropped",
                 {{"translation_target", "zh_to_es"},
                  {"translation_source_language", "en"},
                  {"translation_destination", "language:EN"}},
                 "zh",
                 "language:es"},
        PairCase{"a destination-only script is no source",
                 {{"translation_source_language", "mn-Cyrl"}, {"translation_destination", "language:zh"}},
                 "zh",
                 "language:en"}),
    [](const ::testing::TestParamInfo<PairCase>& info) { return test_name_from_label(info.param.label); });

struct NoticeCase {
  std::string label;
  Rows rows;
  std::string notice;
  // False when a stored notice is taken as it is; the log must then show a load line and no
  // evaluation.
  bool evaluated;
};

void PrintTo(const NoticeCase& c, std::ostream* os) { *os << c.label; }

class DefaultBindingsNoticeTest : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(DefaultBindingsNoticeTest, IsDecidedOnceFromOnboardingAndTheBindingsRow) {
  const NoticeCase& c = GetParam();
  PreferencesSandbox sandbox;
  sandbox.store(c.rows);
  LogCapture log;
  auto service = sandbox.started();

  EXPECT_EQ(service->current().default_bindings_notice, c.notice);
  EXPECT_EQ(sandbox.stored("default_bindings_notice"), c.notice);
  const auto evaluation = log.with_prefix("[preferences] 默认键位迁移评估");
  if (c.evaluated) {
    EXPECT_THAT(evaluation, ElementsAre("[preferences] 默认键位迁移评估 → default_bindings_notice = " + c.notice));
  } else {
    EXPECT_THAT(evaluation, IsEmpty());
    EXPECT_TRUE(log.contains("[preferences] 加载 default_bindings_notice = " + c.notice));
  }
}

// The notice is pending when onboarding is done and there is no bindings row. A broken row still
// counts as present, even though the bindings themselves fall back to the defaults, so `not json`
// gives skipped. An empty stored notice counts as undecided and is evaluated again.
INSTANTIATE_TEST_SUITE_P(
    Notices, DefaultBindingsNoticeTest,
    ::testing::Values(NoticeCase{"onboarded without bindings", {{"onboarding_completed", "true"}}, "pending", true},
                      NoticeCase{"onboarded quoted", {{"onboarding_completed", "\"true\""}}, "pending", true},
                      NoticeCase{"onboarded with bindings",
                                 {{"onboarding_completed", "true"}, {"input_bindings", default_bindings_json()}},
                                 "skipped",
                                 true},
                      NoticeCase{"onboarded with broken bindings",
                                 {{"onboarding_completed", "true"}, {"input_bindings", "not json"}},
                                 "skipped",
                                 true},
                      NoticeCase{"before onboarding", {}, "skipped", true},
                      NoticeCase{"empty stored notice", {{"onboarding_completed", "true"}, {"default_bindings_notice", ""}},
                                 "pending", true},
                      NoticeCase{"already decided", {{"onboarding_completed", "true"}, {"default_bindings_notice", "shown"}},
                                 "shown", false}),
    [](const ::testing::TestParamInfo<NoticeCase>& info) { return test_name_from_label(info.param.label); });

TEST(PreferencesLoadTest, ReadFailuresKeepTheDefaultsAndCountAsPresentForTheNotice) {
  PreferencesSandbox sandbox;
  sandbox.store({{"onboarding_completed", "true"}, {"voice_trigger_mode", "hold"}, {"style_preference", "humor"}});
  // The table holds `hold` and `humor`, so Toggle and Standard below can only come from the failed
  // reads. input_bindings has no row at all: a successful read would make the notice pending after
  // onboarding, but a failed one counts as present and gives skipped.
  sandbox.failing->failing_reads = {"voice_trigger_mode", "style_preference", "input_bindings"};
  LogCapture log;
  // Built on the failing store directly, so the load has to be called by hand.
  core::PreferencesService service(sandbox.failing);
  service.load_initial_blocking();

  const auto prefs = service.current();
  EXPECT_EQ(prefs.voice_trigger_mode, core::VoiceTriggerMode::Toggle);
  EXPECT_EQ(prefs.style_preference, core::StyleId::Standard);
  EXPECT_TRUE(log.contains("[preferences] failed to read voice_trigger_mode: disk I/O error"));
  EXPECT_TRUE(log.contains("[preferences] 读取 style_preference 失败: disk I/O error"));
  EXPECT_TRUE(log.contains("[preferences] 读取 input_bindings 失败: disk I/O error"));
  EXPECT_EQ(prefs.default_bindings_notice, "skipped");
}

TEST(PreferencesLoadTest, AFailedNoticeWriteStaysEmptyAndIsDecidedOnTheNextStart) {
  PreferencesSandbox sandbox;
  sandbox.store({{"onboarding_completed", "true"}});
  sandbox.failing->failing_writes = true;
  {
    LogCapture log;
    core::PreferencesService service(sandbox.failing);
    service.load_initial_blocking();
    // The cache does not keep a decision the table could not take: it stays empty instead of
    // showing pending.
    EXPECT_EQ(service.current().default_bindings_notice, "");
    EXPECT_TRUE(log.contains("[preferences] 写入 default_bindings_notice 失败: disk I/O error（下次启动重评估）"));
    EXPECT_TRUE(service.current().onboarding_completed) << "the rest of the load stands";
  }
  // No row at all, which is different from a row holding an empty text.
  EXPECT_EQ(sandbox.stored("default_bindings_notice"), std::nullopt);

  // The new start is not held up by failing_writes. It finds onboarding done, no notice and no
  // bindings row, and so decides pending.
  EXPECT_EQ(sandbox.started()->current().default_bindings_notice, "pending");
}

TEST(PreferencesLoadTest, WithoutADatabaseTheDefaultsStand) {
  LogCapture log;
  core::PreferencesService service(nullptr);
  service.load_initial_blocking();
  // A single line replaces the report for each key, and no notice is decided. That is why the
  // result equals the defaults exactly here, but not for an empty table.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[preferences] 无 DB，使用默认偏好"});
  EXPECT_EQ(service.current(), UserPreferences::default_preferences());
}

}  // namespace
}  // namespace talvoro::testing
