/*
 * Runs the schema steps v2 to v6 on databases in older layouts and checks what remains when a step
 * fails or its script is missing. The tests load a fixture as the old database, replace or remove
 * a script where needed, run the migration, and then compare the error, the log, schema_versions
 * and the tables. The foreign key tests call apply_migrations_locked on their own connection,
 * because the setting they check cannot be seen from another one. ProbeTest runs no migration and
 * calls the helper queries directly.
 */
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "adapters/storage/schema_migrations.hpp"
#include "support/storage_sandbox.hpp"
#include "support/log_capture.hpp"
#include "support/sqlite_file.hpp"

namespace talvoro::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Sorts as text, which suits v2 to v6; a v10 would come before v2.
std::vector<std::string> versions(const std::filesystem::path& db) {
  return query_column(db, "SELECT version FROM schema_versions ORDER BY version");
}

// Returns the table's CREATE statement, so a change to a constraint shows up even if the rows are
// the same. at(0) throws if the table does not exist.
std::string history_declaration(const std::filesystem::path& db) {
  return query_column(db, "SELECT sql FROM sqlite_master WHERE name = 'history_records'").at(0);
}

class MigrationFailureTest : public StorageSandbox, public ::testing::Test {};

TEST_F(MigrationFailureTest, OldRowsReadEnabledAndManualAfterV4AndV6) {
  load_fixture("layout_first_release.sql");
  ASSERT_TRUE(open_and_migrate());
  // The expected 1 and 'manual' come from the migration, as v4 brings the enabled column and v6
  // the source column.
  EXPECT_EQ(query_rows(db_file(), "SELECT id, enabled, source FROM dictionary_entries ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"11", "1", "manual"}, {"12", "1", "manual"}}));
}

TEST_F(MigrationFailureTest, BrokenScriptRollsBackAndAFixedScriptMigratesOnTheNextStart) {
  load_fixture("layout_after_v2.sql");
  // Rows and declaration are both taken before the run, so that the rollback can be checked
  // against them.
  const auto history_before = query_rows(db_file(), "SELECT * FROM history_records ORDER BY id");
  const std::string declaration_before = history_declaration(db_file());
  // Changes history_records first, then fails: the whole step must be undone.
  write_config("schema_v3.sql",
               "DELETE FROM history_records;\nCREATE TABLE history_records_v3_rebuild (id INTEGER);\n"
               "INSERT INTO no_such_table VALUES (1);\n");

  std::shared_ptr<adapters::storage::DatabaseManager> db;
  auto migrated = open_and_migrate(&db);
  ASSERT_FALSE(migrated);
  EXPECT_THAT(migrated.error(), StartsWith("v3 迁移执行失败: "));
  EXPECT_THAT(migrated.error(), HasSubstr("no such table: no_such_table"));
  // v3 is not recorded, so the next start tries it again.
  EXPECT_EQ(versions(db_file()), std::vector<std::string>{"v2"});
  EXPECT_EQ(query_rows(db_file(), "SELECT * FROM history_records ORDER BY id"), history_before);
  EXPECT_EQ(history_declaration(db_file()), declaration_before);
  // The half-built table has to vanish as well, or a later attempt to create it would find the
  // name taken.
  EXPECT_TRUE(query_rows(db_file(), "SELECT name FROM sqlite_master WHERE name = 'history_records_v3_rebuild'").empty());
  // Releases the first database before the same file is opened again, to stand for a restart.
  db.reset();

  restore_config("schema_v3.sql");
  // Created after the failed run, so it holds only the lines of the second start, one for each
  // step from v3 to v6.
  LogCapture log;
  ASSERT_TRUE(open_and_migrate());
  EXPECT_THAT(log.with_prefix("[database] schema"),
              ElementsAre("[database] schema v3 迁移完成（旧库升级：press_type CHECK 扩展）",
                          "[database] schema v4 迁移完成（旧库升级：dictionary_entries.enabled）",
                          "[database] schema v5 迁移完成（旧库升级：press_type CHECK 扩展 translation）",
                          "[database] schema v6 迁移完成（旧库升级：dictionary_entries 加 source 列）"));
  EXPECT_EQ(versions(db_file()), (std::vector<std::string>{"v2", "v3", "v4", "v5", "v6"}));
  // SELECT * also covers the order of the columns, so the migrated table must keep that as well as
  // its rows.
  EXPECT_EQ(query_rows(db_file(), "SELECT * FROM history_records ORDER BY id"), history_before);
}

struct ForeignKeyCase {
  std::string name;
  std::string fixture;
  std::string script;
  std::optional<std::string> broken_text;  // none: the script is missing
  std::string foreign_keys_after;
};

// GoogleTest finds this function through the argument's type and prints the name in place of the
// struct's bytes.
void PrintTo(const ForeignKeyCase& c, std::ostream* os) { *os << c.name; }

class ForeignKeyTest : public StorageSandbox, public ::testing::TestWithParam<ForeignKeyCase> {};

// The pragma belongs to one connection, so the steps run here on a connection the test holds.
TEST_P(ForeignKeyTest, SwitchesForeignKeysBackOnAfterAFailedStepOnceTheyWereSwitchedOff) {
  const ForeignKeyCase& c = GetParam();
  load_fixture(c.fixture);
  if (c.broken_text) {
    write_config(c.script, *c.broken_text);
  } else {
    remove_config(c.script);
  }
  auto conn = adapters::storage::sqlite::Connection::open(db_file(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(conn);
  // The steps write to schema_versions but do not create it, so the base script has to run first.
  ASSERT_TRUE(conn->execute_batch(read_text_file(configs() / "schema.sql")));

  ASSERT_FALSE(adapters::storage::apply_migrations_locked(*conn, reader()));

  auto pragma = conn->prepare("PRAGMA foreign_keys");
  ASSERT_TRUE(pragma);
  ASSERT_EQ(pragma->step(), (std::expected<bool, std::string>(true)));
  // The setting starts as 0 here, so a 1 means the failed step switched it on, and a 0 means the
  // step ended before touching it.
  EXPECT_EQ(pragma->column_int64(0), std::stoll(c.foreign_keys_after));
}

// The function at the end makes each case's name part of the test name, so names must be unique
// and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Steps, ForeignKeyTest,
    ::testing::Values(
        ForeignKeyCase{"v3_script_fails", "layout_after_v2.sql", "schema_v3.sql", "SELECT no_such_function();", "1"},
        // v3 switches them off before it reads its script.
        ForeignKeyCase{"v3_script_missing", "layout_after_v2.sql", "schema_v3.sql", std::nullopt, "1"},
        ForeignKeyCase{"v5_script_fails", "layout_after_v4_partial_translation.sql", "schema_v5.sql",
                       "SELECT no_such_function();", "1"},
        // v5 reads its script first, so a missing one leaves them as they were (off by default).
        ForeignKeyCase{"v5_script_missing", "layout_after_v4_partial_translation.sql", "schema_v5.sql", std::nullopt,
                       "0"}),
    [](const ::testing::TestParamInfo<ForeignKeyCase>& info) { return info.param.name; });

// recorded holds the versions expected after the run, including those of steps that succeeded
// before the missing script was needed.
struct MissingScriptCase {
  std::string fixture;
  std::string script;
  std::string error_start;
  std::vector<std::string> recorded;
};

void PrintTo(const MissingScriptCase& c, std::ostream* os) { *os << c.script; }

class MissingScriptTest : public StorageSandbox, public ::testing::TestWithParam<MissingScriptCase> {};

TEST_P(MissingScriptTest, EndsTheRunWithTheStepsTextAndRecordsNothingLater) {
  const MissingScriptCase& c = GetParam();
  load_fixture(c.fixture);
  remove_config(c.script);

  auto migrated = open_and_migrate();
  ASSERT_FALSE(migrated);
  EXPECT_THAT(migrated.error(), StartsWith(c.error_start));
  EXPECT_THAT(migrated.error(), HasSubstr(c.script)) << "the reader's error names the file";
  EXPECT_EQ(versions(db_file()), c.recorded);
}

// For example, the first release without schema_v4.sql gets through v2 and v3, stops at v4 and
// never reaches v5, so exactly v2 and v3 are recorded.
INSTANTIATE_TEST_SUITE_P(Steps, MissingScriptTest,
                         ::testing::Values(MissingScriptCase{"layout_first_release.sql", "schema_v2.sql",
                                                             "v2 迁移文件缺失: ", {}},
                                           MissingScriptCase{"layout_after_v2.sql", "schema_v3.sql",
                                                             "v3 迁移文件缺失: ", {"v2"}},
                                           MissingScriptCase{"layout_first_release.sql", "schema_v4.sql",
                                                             "v4 迁移文件缺失: ", {"v2", "v3"}},
                                           MissingScriptCase{"layout_after_v4_partial_translation.sql",
                                                             "schema_v5.sql", "v5 迁移文件缺失: ",
                                                             {"v2", "v3", "v4"}},
                                           MissingScriptCase{"layout_before_v6_unrecorded.sql", "schema_v6.sql",
                                                             "v6 迁移文件缺失: ", {"v2", "v3", "v4", "v5"}}),
                         [](const ::testing::TestParamInfo<MissingScriptCase>& info) {
                           // Cuts the name at the dot, which a test name may not contain:
                           // schema_v2.sql becomes schema_v2. Two cases with the same script would
                           // therefore clash.
                           return info.param.script.substr(0, info.param.script.find('.'));
                         });

TEST_F(MigrationFailureTest, V6KeepsWhatItChangedBeforeFailingAndOnlyRecordsOnTheNextStart) {
  load_fixture("layout_before_v6_unrecorded.sql");
  // The first statement succeeds and the second fails, so the run stops with the column already
  // added.
  write_config("schema_v6.sql",
               "ALTER TABLE dictionary_entries ADD COLUMN source TEXT DEFAULT 'manual';\nSELECT no_such_function();\n");

  auto migrated = open_and_migrate();
  ASSERT_FALSE(migrated);
  EXPECT_THAT(migrated.error(), StartsWith("v6 迁移执行失败: "));
  EXPECT_EQ(versions(db_file()), (std::vector<std::string>{"v2", "v3", "v4", "v5"}));
  // Unlike the v3 step, v6 does not undo its work: the column is there although v6 is not
  // recorded.
  EXPECT_EQ(query_column(db_file(), "SELECT count(*) FROM pragma_table_info('dictionary_entries') WHERE name = 'source'"),
            std::vector<std::string>{"1"});

  LogCapture log;
  // The broken script is still in place. This start succeeds because v6 finds the column and skips
  // the script; running it again would fail on the duplicate column.
  ASSERT_TRUE(open_and_migrate());
  EXPECT_THAT(log.with_prefix("[database] schema"), ElementsAre("[database] schema v6 标记完成（全新数据库）"));
}

TEST_F(MigrationFailureTest, WithoutSchemaVersionsTableTheFirstRecordFails) {
  // The tables of the current layout but no schema_versions: only the base script creates it.
  std::filesystem::create_directories(db_file().parent_path());
  // The tables are already in their current layout, so what fails is the recording of a version
  // and not a script.
  execute_sql(db_file(), read_text_file(configs() / "schema.sql") + "DROP TABLE schema_versions;");
  auto db = open_database();
  ASSERT_TRUE(db);
  auto migrated = db->apply_migrations(reader());
  ASSERT_FALSE(migrated);
  EXPECT_EQ(migrated.error(), "写入版本号失败: no such table: schema_versions");
}

TEST_F(MigrationFailureTest, RecordedVersionsSkipEverythingEvenWithoutScripts) {
  load_fixture("layout_first_release.sql");
  // The tables keep their first layout while the list claims that v2 to v6 are done. The list
  // alone decides, so no script is read.
  execute_sql(db_file(), read_text_file(configs() / "schema.sql") +
                             "INSERT INTO schema_versions (version) VALUES ('v2'), ('v3'), ('v4'), ('v5'), ('v6');");
  LogCapture log;
  ASSERT_TRUE(open_and_migrate());
  EXPECT_TRUE(files_read().empty());
  EXPECT_TRUE(log.with_prefix("[database] schema").empty());
}

TEST_F(MigrationFailureTest, ErrorsOfTheVersionListEndTheRun) {
  std::filesystem::create_directories(db_file().parent_path());
  // A schema_versions table of some other shape: it exists, but its versions cannot be queried.
  execute_sql(db_file(), "CREATE TABLE schema_versions (name TEXT);");
  auto db = open_database();
  ASSERT_TRUE(db);
  auto migrated = db->apply_migrations(reader());
  ASSERT_FALSE(migrated);
  // A list that cannot be read is an error and is not taken as an empty list, which would start
  // the steps from the beginning.
  EXPECT_EQ(migrated.error(), "查询 schema_versions 失败: no such column: version");
}

class ProbeTest : public StorageSandbox, public ::testing::Test {
 protected:
  void SetUp() override {
    load_fixture("layout_after_v4_partial_translation.sql");
    auto conn = adapters::storage::sqlite::Connection::open(db_file(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(conn);
    // The connection only exists once open() has succeeded, so the member is an optional that is
    // filled by moving the result in.
    conn_.emplace(std::move(*conn));
  }
  std::optional<adapters::storage::sqlite::Connection> conn_;
};

TEST_F(ProbeTest, ColumnExistsMatchesExactNamesAndAnswersFalseOnErrors) {
  using adapters::storage::column_exists;
  EXPECT_TRUE(column_exists(*conn_, "dictionary_entries", "enabled"));
  EXPECT_FALSE(column_exists(*conn_, "dictionary_entries", "source"));
  // SQLite itself ignores case in column names, but this check does not.
  EXPECT_FALSE(column_exists(*conn_, "dictionary_entries", "Enabled"));
  EXPECT_FALSE(column_exists(*conn_, "no_such_table", "enabled"));
  // The whole string is taken as a table name that does not exist. The last check then finds
  // settings still there.
  EXPECT_FALSE(column_exists(*conn_, "dictionary_entries'); DROP TABLE settings; --", "enabled"));
  EXPECT_TRUE(column_exists(*conn_, "settings", "key"));
}

TEST_F(ProbeTest, ConstraintProbeLooksForTheWordInTheDeclaration) {
  using adapters::storage::check_constraint_lacks_value;
  EXPECT_FALSE(check_constraint_lacks_value(*conn_, "history_records", "translation"));
  // The fixture is half migrated: history_records already allows translation and perf_traces does
  // not, so each table has to be asked separately.
  EXPECT_TRUE(check_constraint_lacks_value(*conn_, "perf_traces", "translation"));
  EXPECT_FALSE(check_constraint_lacks_value(*conn_, "perf_traces", "help_me_do"));
  EXPECT_TRUE(check_constraint_lacks_value(*conn_, "perf_traces", "Help_me_do")) << "case-sensitive";
  // A missing table has no declaration to search and answers false, the same as a table that
  // already has the value.
  EXPECT_FALSE(check_constraint_lacks_value(*conn_, "no_such_table", "translation"));
}

TEST_F(ProbeTest, VersionListSkipsValuesThatAreNotText) {
  // A text column turns numbers into text, so only a blob stays unreadable as text.
  execute_sql(db_file(), "INSERT INTO schema_versions (version) VALUES (X'7635')");
  auto listed = adapters::storage::get_applied_versions(*conn_);
  ASSERT_TRUE(listed);
  // The blob row is left out without failing the whole list. The order of the versions is not part
  // of what is checked.
  EXPECT_THAT(*listed, ::testing::UnorderedElementsAre("v2", "v3", "v4"));
}

}  // namespace
}  // namespace talvoro::testing
