/*
 * Starts the application's services against a sandboxed data folder and configuration folder, then
 * inspects the returned services, the log lines and the database file. A test prepares or breaks
 * files first, begins capturing the log, and calls start(), since the capture has to exist before
 * the lines it should see. Two kinds of trouble are told apart: an unreadable rule or error-code
 * file costs just its own content, while a failure in a database step leaves the services running
 * without a database. Raw queries on the file show what a start did or didn't change.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/bootstrap/bootstrap.hpp"
#include "support/log_capture.hpp"
#include "support/sqlite_file.hpp"
#include "support/storage_sandbox.hpp"
#include "support/test_names.hpp"

namespace talvoro::testing {
namespace {

using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class BootstrapTest : public StorageSandbox, public ::testing::Test {
 protected:
  // May be called more than once in a test; each call starts from whatever the sandbox folders
  // hold at that moment, like a restart. The busy timeout is a short 20 ms, so a locked database
  // can't hold up a test for long.
  app::bootstrap::BootstrappedServices start() {
    return app::bootstrap::create_services({.user_data_dir = data_dir(),
                                      .config_paths = adapters::RuntimeConfigPaths(configs()),
                                      .database_options = {.busy_timeout = std::chrono::milliseconds(20)}});
  }
};

TEST_F(BootstrapTest, NormalPathLoadsTheFilesOpensTheDatabaseAndLoadsThePreferences) {
  // SQLite creates a missing database file but not the folder it belongs in.
  std::filesystem::create_directories(db_file().parent_path());
  // The schema is run here so that the rows exist before the first start. The two dictionary rows
  // differ in term and in enabled, so the flag decides which one may reach the runtime dictionary.
  execute_sql(db_file(), read_text_file(configs() / "schema.sql") +
                             "INSERT INTO settings (key, value_json) VALUES ('voice_trigger_mode', 'hold');"
                             "INSERT INTO dictionary_entries (term, layer_json, scope_json) "
                             "VALUES ('塔沃罗专名', '[\"asr_hotword\"]', '[\"general\"]');"
                             "INSERT INTO dictionary_entries (term, layer_json, scope_json, enabled) "
                             "VALUES ('停用的词', '[\"asr_hotword\"]', '[\"general\"]', 0);");
  LogCapture log;
  const auto services = start();

  ASSERT_TRUE(services.database);
  EXPECT_FALSE(services.process_map.empty());
  EXPECT_FALSE(services.browser_title_rules.rules.empty());
  EXPECT_FALSE(services.dictionary_entries.empty());
  EXPECT_FALSE(services.error_codes.empty());
  EXPECT_EQ(services.preferences->current().voice_trigger_mode, core::VoiceTriggerMode::Hold);
  ASSERT_TRUE(services.help_me_do_tasks);
  EXPECT_TRUE(services.help_me_do_tasks->snapshot().empty());
  ASSERT_TRUE(services.result_center);
  EXPECT_TRUE(services.result_center->list_safe().empty());
  // The user's enabled entries are in the runtime dictionary before the first dictation.
  ASSERT_TRUE(services.user_dictionary);
  ASSERT_TRUE(services.dictionary);
  {
    // The enclosing block ends the life of what read() returned before the remaining checks run.
    auto dictionary = services.dictionary->read();
    ASSERT_TRUE(dictionary.has_value());
    std::vector<std::string> terms;
    // The seeded entry has the general scope and the asr_hotword layer, so it must show up among
    // the hotwords of this domain.
    for (const auto& hotword : (**dictionary)->hotwords_for_domain(core::Domain::General)) {
      terms.push_back(hotword.term);
    }
    EXPECT_THAT(terms, Contains("塔沃罗专名"));
    EXPECT_THAT(terms, ::testing::Not(Contains("停用的词")));
  }
  EXPECT_THAT(log.lines(), Contains("[preferences] loaded voice_trigger_mode = Hold"));
  EXPECT_THAT(log.with_prefix("[bootstrap] ⚠"), IsEmpty());

  // Telemetry and history come right after the database, before the preferences are loaded.
  ASSERT_TRUE(services.telemetry);
  ASSERT_TRUE(services.history);
  // History has to share the very same manager object, not open the file a second time.
  EXPECT_EQ(services.history->store(), services.database);
  EXPECT_EQ(services.telemetry->folder().path(), db_file().parent_path() / "telemetry");
  // One copy is kept so that both searches return iterators into the same vector, which comparing
  // their positions requires. A missing telemetry line would give the end position, which is not
  // before the preferences line, so the check would fail.
  const auto lines = log.lines();
  const auto telemetry_line = std::ranges::find(
      lines, fmt::format("[telemetry] 已加载 {} 条错误码定义", services.error_codes.size()));
  const auto preferences_line = std::ranges::find(lines, "[preferences] loaded voice_trigger_mode = Hold");
  EXPECT_LT(telemetry_line, preferences_line);
}

TEST_F(BootstrapTest, UnreadableConfigurationFilesAreLoggedAndStartUpGoesOn) {
  remove_config("process_map.yaml");
  // The unclosed bracket makes this a syntax error in a file that exists, while the other two
  // files are missing; both kinds of failure lead to a single warning for the file and empty
  // content.
  write_config("browser_title_rules.yaml", "rules: [unclosed");
  remove_config("error_codes.yaml");
  LogCapture log;
  const auto services = start();

  EXPECT_TRUE(services.process_map.empty());
  EXPECT_TRUE(services.browser_title_rules.rules.empty());
  EXPECT_TRUE(services.error_codes.empty());
  EXPECT_THAT(log.with_prefix("[bootstrap] ⚠ 进程映射表加载失败: "), ::testing::SizeIs(1));
  EXPECT_THAT(log.with_prefix("[bootstrap] ⚠ 浏览器标题规则加载失败: "), ::testing::SizeIs(1));
  EXPECT_THAT(log.with_prefix("[bootstrap] ⚠ 错误码定义加载失败: "), ::testing::SizeIs(1));
  // Telemetry still starts and reports its count, now zero.
  EXPECT_THAT(log.lines(), Contains("[telemetry] 已加载 0 条错误码定义"));
  EXPECT_TRUE(services.database) << "the database does not depend on those files";
}

struct DegradedCase {
  std::string label;
  std::string broken_file;
  std::optional<std::string> broken_text;  // none: the file is missing
  std::string step_line;                   // prefix of the step's own line
};

// GoogleTest finds this by argument lookup and prints the label instead of the bytes of the
// struct.
void PrintTo(const DegradedCase& c, std::ostream* os) { *os << c.label; }

class DegradedStartTest : public BootstrapTest, public ::testing::WithParamInterface<DegradedCase> {};

// Runs once per broken step. Starting from a version 2 database with a saved locale and history
// rows shows both halves of the rule: the services ignore the stored data, and the file keeps it.
TEST_P(DegradedStartTest, LogsTheStepThenRunsWithoutADatabaseOnDefaults) {
  const DegradedCase& c = GetParam();
  load_fixture("layout_after_v2.sql");
  execute_sql(db_file(), "INSERT INTO settings (key, value_json) VALUES ('locale', 'ja');");
  if (c.broken_text) {
    write_config(c.broken_file, *c.broken_text);
  } else {
    remove_config(c.broken_file);
  }
  // Taken before the start, because a migration that gets part of the way must not leave these
  // rows altered.
  const auto history_before = query_rows(db_file(), "SELECT * FROM history_records ORDER BY id");
  LogCapture log;

  const auto services = start();

  EXPECT_FALSE(services.database);
  const auto warnings = log.with_prefix("[bootstrap] ⚠");
  // Fatal on a mismatch, since the next lines index both entries. Exactly two are allowed: the
  // step that failed, then the general degraded-mode note.
  ASSERT_EQ(warnings.size(), 2u) << ::testing::PrintToString(log.lines());
  EXPECT_THAT(warnings[0], StartsWith(c.step_line));
  EXPECT_EQ(warnings[1], "[bootstrap] ⚠ 数据库初始化失败，使用降级模式运行");
  // With no database there are no stored preferences to load, so this step must log nothing.
  EXPECT_THAT(log.with_prefix("[preferences]"), IsEmpty());
  // Telemetry keeps its files without the database; there is no history.
  ASSERT_TRUE(services.telemetry);
  EXPECT_EQ(services.telemetry->folder().path(), db_file().parent_path() / "telemetry");
  EXPECT_FALSE(services.history);
  const auto lines = log.lines();
  EXPECT_LT(std::ranges::find(lines, warnings[1]),
            std::ranges::find(lines, fmt::format("[telemetry] 已加载 {} 条错误码定义", services.error_codes.size())));
  // The locale ja in the file must not show through; the preferences object exists all the same
  // and holds the defaults.
  EXPECT_EQ(services.preferences->current(), core::UserPreferences::default_preferences());
  // Help-me-do tasks live in memory only, so they work without the database too.
  ASSERT_TRUE(services.help_me_do_tasks);
  EXPECT_EQ(services.help_me_do_tasks->counters(), core::TaskCounters{});
  ASSERT_TRUE(services.result_center);
  // The dictionary files still serve dictations; there is no user dictionary.
  EXPECT_FALSE(services.user_dictionary);
  ASSERT_TRUE(services.dictionary);
  EXPECT_THAT(log.with_prefix("[bootstrap] user dictionary"), IsEmpty());
  EXPECT_EQ(query_rows(db_file(), "SELECT * FROM history_records ORDER BY id"), history_before);
  EXPECT_EQ(query_column(db_file(), "SELECT value_json FROM settings WHERE key = 'locale'"),
            std::vector<std::string>{"ja"});

  // Without a database a change lives in memory only.
  ASSERT_TRUE(services.preferences->save_preference_blocking("locale", "fr"));
  // The save reports success and the new value is visible at once, while the file still says ja.
  EXPECT_EQ(services.preferences->current().locale, "fr");
  EXPECT_EQ(query_column(db_file(), "SELECT value_json FROM settings WHERE key = 'locale'"),
            std::vector<std::string>{"ja"});
}

// Each case breaks one step: reading the schema, executing it, running the version 3 script, and
// finding the version 4 script. In the last case the version 3 script is intact, and the old rows
// must still come through unchanged. Labels contain spaces, which GoogleTest doesn't allow in test
// names, so they are converted.
INSTANTIATE_TEST_SUITE_P(
    Steps, DegradedStartTest,
    ::testing::Values(
        DegradedCase{"schema file missing", "schema.sql", std::nullopt, "[bootstrap] ⚠ 读取 schema.sql 失败: 读取配置 "},
        DegradedCase{"schema fails", "schema.sql", "CREATE TABLE broken (", "[bootstrap] ⚠ schema 初始化失败: 执行 schema.sql 失败: "},
        DegradedCase{"migration fails", "schema_v3.sql", "SELECT no_such_function();",
                     "[bootstrap] ⚠ schema 迁移失败: v3 迁移执行失败: "},
        DegradedCase{"migration script missing", "schema_v4.sql", std::nullopt,
                     "[bootstrap] ⚠ schema 迁移失败: v4 迁移文件缺失: 读取配置 "}),
    [](const ::testing::TestParamInfo<DegradedCase>& info) { return test_name_from_label(info.param.label); });

// The version 2 layout makes the version 3 script necessary, and the unknown function makes it
// fail. The parameterised test checks how this line begins, this one how it ends.
TEST_F(BootstrapTest, AMigrationFailureEndsItsLineWithTheDegradedModeNote) {
  load_fixture("layout_after_v2.sql");
  write_config("schema_v3.sql", "SELECT no_such_function();");
  LogCapture log;
  start();
  const auto lines = log.with_prefix("[bootstrap] ⚠ schema 迁移失败: ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::EndsWith("，降级为 JSONL-only 模式"));
}

TEST_F(BootstrapTest, WithoutADataFolderOnlyTheCreationStepIsLogged) {
  LogCapture log;
  // The telemetry folder is given explicitly, because there is no data folder to place it under
  // and its files should stay in the sandbox.
  const auto services =
      app::bootstrap::create_services({.user_data_dir = std::nullopt,
                                 .config_paths = adapters::RuntimeConfigPaths(configs()),
                                 .telemetry_dir = data_dir() / "telemetry"});
  EXPECT_FALSE(services.database);
  // The whole list is compared, so a schema or migration warning after the failed creation would
  // break the test.
  EXPECT_EQ(log.with_prefix("[bootstrap] ⚠"),
            (std::vector<std::string>{"[bootstrap] ⚠ DatabaseManager 创建失败: 无法获取系统应用数据目录",
                                      "[bootstrap] ⚠ 数据库初始化失败，使用降级模式运行"}));
}

TEST_F(BootstrapTest, AFixedScriptMigratesOnTheNextStart) {
  load_fixture("layout_after_v2.sql");
  write_config("schema_v3.sql", "SELECT no_such_function();");
  // The services of this first start are a temporary, gone when the statement ends, so the second
  // start doesn't compete with them for the file.
  ASSERT_FALSE(start().database);

  restore_config("schema_v3.sql");
  // Capturing begins after the failed start, so the migration line must come from the second one.
  LogCapture log;
  const auto services = start();
  ASSERT_TRUE(services.database);
  EXPECT_THAT(log.lines(), Contains("[database] schema v3 迁移完成（旧库升级：press_type CHECK 扩展）"));
  // The failed attempt must not stop the later one from completing the version records; the count
  // is compared as text because query_column returns strings.
  EXPECT_EQ(query_column(db_file(), "SELECT count(*) FROM schema_versions"), std::vector<std::string>{"5"});
}

}  // namespace
}  // namespace talvoro::testing
