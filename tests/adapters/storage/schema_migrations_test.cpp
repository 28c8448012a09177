#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "adapters/storage/schema_migrations.hpp"
#include "support/storage_sandbox.hpp"
#include "support/log_capture.hpp"
#include "support/sqlite_file.hpp"
#include "support/time_limit.hpp"

namespace talvoro::testing {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

const std::vector<std::string> kAllVersions{"v2", "v3", "v4", "v5", "v6"};
// The lines of the steps that only record their version, in order.
const std::vector<std::string> kFreshLines{
    "[database] schema v2 标记完成（全新数据库）", "[database] schema v3 标记完成（全新数据库）",
    "[database] schema v4 标记完成（全新数据库）", "[database] schema v5 标记完成（全新数据库）",
    "[database] schema v6 标记完成（全新数据库）"};

const std::vector<std::string> kTables{"dictionary_entries", "error_logs", "history_records", "perf_traces",
                                       "schema_versions", "settings"};

std::vector<std::string> versions(const std::filesystem::path& db) {
  return query_column(db, "SELECT version FROM schema_versions ORDER BY version");
}

std::vector<std::string> database_lines(const LogCapture& log) { return log.with_prefix("[database] schema"); }

// What a layout is made of, independent of how the declaration text was written: every table's
// columns with type, default and key, and the indexes.
std::vector<std::vector<std::string>> layout_of(const std::filesystem::path& db) {
  std::vector<std::vector<std::string>> layout;
  for (const auto& table : kTables) {
    for (auto& column : query_rows(db, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" +
                                           table + "')")) {
      column.insert(column.begin(), table);
      layout.push_back(std::move(column));
    }
  }
  for (auto& index : query_rows(db, "SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' ORDER BY name")) {
    layout.push_back(std::move(index));
  }
  return layout;
}

// Which press-type words each table accepts, tried inside a transaction that is rolled back.
std::vector<std::string> accepted_press_types(const std::filesystem::path& db, const std::string& table) {
  std::vector<std::string> accepted;
  for (const std::string word : {"short", "long", "help_me_do", "translation"}) {
    try {
      execute_sql(db, "BEGIN; INSERT INTO " + table + " (trace_id, press_type) VALUES ('probe', '" + word +
                          "'); ROLLBACK;");
      accepted.push_back(word);
    } catch (const std::exception&) {
    }
  }
  return accepted;
}

class SchemaMigrationTest : public StorageSandbox, public ::testing::Test {};

TEST_F(SchemaMigrationTest, FreshDatabaseRecordsEveryVersionWithoutReadingScripts) {
  LogCapture log;
  ASSERT_TRUE(open_and_migrate()) << "fresh database must migrate";

  EXPECT_EQ(versions(db_file()), kAllVersions);
  EXPECT_THAT(database_lines(log), ElementsAreArray(kFreshLines));
  EXPECT_TRUE(log.contains("[database] SQLite schema 初始化完成"));
  EXPECT_THAT(files_read(), IsEmpty());
  EXPECT_EQ(query_column(db_file(), "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  EXPECT_EQ(accepted_press_types(db_file(), "history_records"),
            (std::vector<std::string>{"short", "long", "help_me_do", "translation"}));
  EXPECT_EQ(accepted_press_types(db_file(), "perf_traces"),
            (std::vector<std::string>{"short", "long", "help_me_do", "translation"}));
}

TEST_F(SchemaMigrationTest, FreshDatabaseStartsWithoutAnyMigrationScript) {
  for (const auto* name : {"schema_v2.sql", "schema_v3.sql", "schema_v4.sql", "schema_v5.sql", "schema_v6.sql"}) {
    remove_config(name);
  }
  ASSERT_TRUE(open_and_migrate());
  EXPECT_EQ(versions(db_file()), kAllVersions);
}

TEST_F(SchemaMigrationTest, SecondStartMigratesNothing) {
  ASSERT_TRUE(open_and_migrate());
  const auto layout = layout_of(db_file());

  LogCapture log;
  ASSERT_TRUE(open_and_migrate());
  EXPECT_THAT(database_lines(log), IsEmpty());
  EXPECT_THAT(files_read(), IsEmpty());
  EXPECT_EQ(versions(db_file()), kAllVersions);
  EXPECT_EQ(layout_of(db_file()), layout);
}

// Launches started at the same moment all open the same database file and run the schema and the
// migrations on it: each gets its database, and each step is done (and logged) by one of them. Two
// launches rarely meet inside the other's switch to the write-ahead log, where the engine fails one at
// once instead of letting it wait; with the write lock held every launch meets it there: a process
// beside them takes the lock before they start, as a launch switching the file on a slow disk holds it,
// and keeps it for longer than they take to reach their own switch, and each launch waits for it.
struct SimultaneousOpenCase {
  std::string label;
  std::optional<std::string> fixture;  // none: a home without a database
  std::vector<std::string> lines;      // the steps' lines of all the launches together
  bool write_lock_held = false;        // by a process beside the launches, from before their start
  // Each in a fresh home. Launches meet inside another's switch only by chance, in a few rounds of a
  // hundred; with the lock held, in every round.
  int rounds = 5;
};

void PrintTo(const SimultaneousOpenCase& c, std::ostream* os) { *os << c.label; }

// Long enough for launches started at once to reach their switch under a sanitizer on a loaded machine,
// well inside the busy time-out they wait within (five seconds).
constexpr std::chrono::milliseconds kWriteLockHeld{500};

// The steps' lines of the launches on a database of the first release's layout, all together.
const std::vector<std::string> kFirstLayoutLines{
    "[database] schema v2 迁移完成（旧库升级）",
    "[database] schema v3 迁移完成（旧库升级：press_type CHECK 扩展）",
    "[database] schema v4 迁移完成（旧库升级：dictionary_entries.enabled）",
    "[database] schema v5 迁移完成（旧库升级：press_type CHECK 扩展 translation）",
    "[database] schema v6 迁移完成（旧库升级：dictionary_entries 加 source 列）"};

class SimultaneousOpenTest : public ::testing::TestWithParam<SimultaneousOpenCase> {};

TEST_P(SimultaneousOpenTest, AllLaunchesGetTheDatabaseAndEachStepIsDoneOnce) {
  constexpr int kProcesses = 6;
  for (int round = 0; round < GetParam().rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    StorageSandbox sandbox;
    if (GetParam().fixture) {
      sandbox.load_fixture(*GetParam().fixture);
    }
    std::optional<WriteLockHeldElsewhere> held;
    if (GetParam().write_lock_held) {
      held.emplace(sandbox.db_file(), kWriteLockHeld);
    }
    const auto runs = run_in_children_at_once_within(std::chrono::seconds(60), kProcesses, [&sandbox](int) {
      LogCapture log;
      if (auto migrated = sandbox.open_and_migrate_as_a_launch(); !migrated) {
        return "failed: " + migrated.error();
      }
      std::string lines;
      for (const auto& line : database_lines(log)) {
        lines += line + "\n";
      }
      return lines;
    });
    std::vector<std::string> logged;
    for (const ChildRun& run : runs) {
      ASSERT_EQ(run.outcome, ChildRun::Outcome::Finished) << describe(run.outcome);
      if (run.result.starts_with("failed: ")) {
        ADD_FAILURE() << run.result;
        continue;
      }
      std::istringstream lines(run.result);
      for (std::string line; std::getline(lines, line);) {
        logged.push_back(line);
      }
    }
    EXPECT_EQ(versions(sandbox.db_file()), kAllVersions);
    EXPECT_THAT(logged, UnorderedElementsAreArray(GetParam().lines));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Homes, SimultaneousOpenTest,
    ::testing::Values(SimultaneousOpenCase{"without_a_database", std::nullopt, kFreshLines},
                      SimultaneousOpenCase{"with_the_first_layout", "layout_first_release.sql", kFirstLayoutLines},
                      SimultaneousOpenCase{"with_the_write_lock_held", "layout_first_release.sql", kFirstLayoutLines,
                                           true, 2}),
    [](const ::testing::TestParamInfo<SimultaneousOpenCase>& info) { return info.param.label; });

// Rows that must come through: the same rows from `before` on the fixture and `after` once migrated.
struct RowCheck {
  std::string before;
  std::string after;
};

RowCheck same(const std::string& query) { return {query, query}; }

struct FixtureCase {
  std::string fixture;
  std::vector<std::string> lines;
  std::vector<std::string> scripts_read;
  std::vector<RowCheck> intact;
};

void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.fixture; }

class OlderLayoutTest : public StorageSandbox, public ::testing::TestWithParam<FixtureCase> {};

TEST_P(OlderLayoutTest, MigratesToTheCurrentLayoutWithRowsIntact) {
  const FixtureCase& c = GetParam();

  StorageSandbox fresh;
  ASSERT_TRUE(fresh.open_and_migrate());
  const auto current_layout = layout_of(fresh.db_file());

  load_fixture(c.fixture);
  std::vector<std::vector<std::vector<std::string>>> before;
  for (const auto& check : c.intact) {
    before.push_back(query_rows(db_file(), check.before));
  }

  LogCapture log;
  ASSERT_TRUE(open_and_migrate());

  EXPECT_THAT(database_lines(log), ElementsAreArray(c.lines));
  EXPECT_THAT(files_read(), ElementsAreArray(c.scripts_read));
  EXPECT_EQ(versions(db_file()), kAllVersions);
  EXPECT_EQ(layout_of(db_file()), current_layout);
  for (std::size_t i = 0; i < c.intact.size(); ++i) {
    EXPECT_EQ(query_rows(db_file(), c.intact[i].after), before[i]) << c.intact[i].after;
  }
  EXPECT_EQ(accepted_press_types(db_file(), "perf_traces"),
            (std::vector<std::string>{"short", "long", "help_me_do", "translation"}));
  EXPECT_EQ(query_column(db_file(), "PRAGMA foreign_key_check"), std::vector<std::string>{});
}

const std::string kHistoryRows = "SELECT * FROM history_records ORDER BY id";
const std::string kSettingsRows = "SELECT key, value_json FROM settings ORDER BY key";
const std::string kErrorRows = "SELECT * FROM error_logs ORDER BY id";
const std::string kDictionaryCommon =
    "SELECT id, term, aliases_json, type, layer_json, scope_json, priority, is_user_defined, created_at "
    "FROM dictionary_entries ORDER BY id";

INSTANTIATE_TEST_SUITE_P(
    Fixtures, OlderLayoutTest,
    ::testing::Values(
        FixtureCase{"layout_first_release.sql",
                    {"[database] schema v2 迁移完成（旧库升级）",
                     "[database] schema v3 迁移完成（旧库升级：press_type CHECK 扩展）",
                     "[database] schema v4 迁移完成（旧库升级：dictionary_entries.enabled）",
                     "[database] schema v5 迁移完成（旧库升级：press_type CHECK 扩展 translation）",
                     "[database] schema v6 迁移完成（旧库升级：dictionary_entries 加 source 列）"},
                    {"schema_v2.sql", "schema_v3.sql", "schema_v4.sql", "schema_v5.sql", "schema_v6.sql"},
                    {same(kHistoryRows), same(kSettingsRows), same(kErrorRows), same(kDictionaryCommon),
                     // The rewrite stage times move to their current column names.
                     {"SELECT id, trace_id, task_id, press_type, record_start_at, llm_start_at, llm_end_at, "
                      "result, created_at FROM perf_traces",
                      "SELECT id, trace_id, task_id, press_type, record_start_at, organize_start_at, "
                      "organize_end_at, result, created_at FROM perf_traces"}}},
        FixtureCase{"layout_after_v2.sql",
                    {"[database] schema v3 迁移完成（旧库升级：press_type CHECK 扩展）",
                     "[database] schema v4 迁移完成（旧库升级：dictionary_entries.enabled）",
                     "[database] schema v5 迁移完成（旧库升级：press_type CHECK 扩展 translation）",
                     "[database] schema v6 迁移完成（旧库升级：dictionary_entries 加 source 列）"},
                    {"schema_v3.sql", "schema_v4.sql", "schema_v5.sql", "schema_v6.sql"},
                    {same(kHistoryRows), same(kSettingsRows), same(kErrorRows), same(kDictionaryCommon),
                     same("SELECT * FROM perf_traces ORDER BY id")}},
        FixtureCase{"layout_after_v4_partial_translation.sql",
                    {"[database] schema v5 迁移完成（旧库升级：press_type CHECK 扩展 translation）",
                     "[database] schema v6 迁移完成（旧库升级：dictionary_entries 加 source 列）"},
                    {"schema_v5.sql", "schema_v6.sql"},
                    {same(kHistoryRows), same(kSettingsRows), same(kErrorRows),
                     same("SELECT * FROM perf_traces ORDER BY id"),
                     same("SELECT id, term, enabled FROM dictionary_entries ORDER BY id")}},
        FixtureCase{"layout_before_v6_unrecorded.sql",
                    {"[database] schema v2 标记完成（全新数据库）", "[database] schema v3 标记完成（全新数据库）",
                     "[database] schema v4 标记完成（全新数据库）", "[database] schema v5 标记完成（全新数据库）",
                     "[database] schema v6 迁移完成（旧库升级：dictionary_entries 加 source 列）"},
                    {"schema_v6.sql"},
                    {same(kHistoryRows), same(kSettingsRows), same(kErrorRows),
                     same("SELECT * FROM perf_traces ORDER BY id"), same(kDictionaryCommon)}}),
    [](const ::testing::TestParamInfo<FixtureCase>& info) {
      return info.param.fixture.substr(0, info.param.fixture.find('.'));
    });

}  // namespace
}  // namespace talvoro::testing
