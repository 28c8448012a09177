/*
 * Runs the settings reads and writes of a migrated database in a sandbox and checks the outcome
 * from two sides: through the manager that the tests call, and by plain SQL on the same file.
 * Values must come back as the exact text that went in, a list of pairs must be stored whole or
 * not at all, and each failure must carry its operation's own error text. Triggers, a dropped
 * table and a second connection provoke the failures.
 */
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "support/storage_sandbox.hpp"
#include "support/sqlite_file.hpp"

namespace talvoro::testing {
namespace {

using core::SettingPair;
using ::testing::StartsWith;

class SettingsTableTest : public StorageSandbox, public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test dereferences an empty
  // db_.
  void SetUp() override { ASSERT_TRUE(open_and_migrate(&db_)); }

  // Sorted by key, so expected rows are listed alphabetically and not in the order they were
  // written.
  std::vector<std::vector<std::string>> stored() {
    return query_rows(db_file(), "SELECT key, value_json FROM settings ORDER BY key");
  }

  // The stored value, failing the test on a read error.
  std::optional<std::string> read(const std::string& key) {
    auto value = db_->get_setting_blocking(key);
    if (!value) {
      ADD_FAILURE() << value.error();
      // A missing key gives the same empty optional, so the recorded failure is what tells a read
      // error apart. ADD_FAILURE is used because the fatal ASSERT macros need a function returning
      // void.
      return std::nullopt;
    }
    return *value;
  }

  std::shared_ptr<adapters::storage::DatabaseManager> db_;
};

TEST_F(SettingsTableTest, StoresTheValueTextExactlyAndOverwritesIt) {
  EXPECT_EQ(read("locale"), std::optional<std::string>{});
  ASSERT_TRUE(db_->upsert_setting_blocking("locale", "\"zh-CN\""));
  EXPECT_EQ(read("locale"), std::optional<std::string>{"\"zh-CN\""});

  // Not JSON, and padded with spaces: the text is neither validated nor trimmed.
  ASSERT_TRUE(db_->upsert_setting_blocking("locale", " 简体中文 "));
  EXPECT_EQ(read("locale"), std::optional<std::string>{" 简体中文 "});
  EXPECT_EQ(stored(), (std::vector<std::vector<std::string>>{{"locale", " 简体中文 "}}));
  // datetime() returns its argument unchanged only when that is already in SQLite's "YYYY-MM-DD
  // HH:MM:SS" form, so a stamp with a "T" or an offset would give 0.
  EXPECT_EQ(query_column(db_file(), "SELECT updated_at IS NOT NULL AND datetime(updated_at) = updated_at FROM settings"),
            std::vector<std::string>{"1"});
}

TEST_F(SettingsTableTest, KeysAreBoundNotSpliced) {
  // Spliced into the statement, this key would close the value list and empty the table; bound, it
  // is one more row beside "locale".
  const std::string key = "x'); DELETE FROM settings; --";
  ASSERT_TRUE(db_->upsert_setting_blocking("locale", "en"));
  ASSERT_TRUE(db_->upsert_setting_blocking(key, "v"));
  EXPECT_EQ(read(key), std::optional<std::string>{"v"});
  EXPECT_EQ(stored().size(), 2u);
}

TEST_F(SettingsTableTest, RowsThatAreNotTextReadAsMissing) {
  execute_sql(db_file(),
              "INSERT INTO settings (key, value_json) VALUES ('blob', X'00FF'), ('null', NULL), ('number', 12)");
  EXPECT_EQ(read("blob"), std::optional<std::string>{});
  EXPECT_EQ(read("null"), std::optional<std::string>{});
  // A text column keeps a number as its text.
  EXPECT_EQ(read("number"), std::optional<std::string>{"12"});
}

TEST_F(SettingsTableTest, SeveralPairsAreStoredTogetherInListOrder) {
  // The source language appears twice: "en" is written first and "ja" replaces it, leaving two
  // rows for three pairs.
  const std::vector<SettingPair> pairs{{"translation_source_language", "en"},
                                       {"translation_destination", "language:zh"},
                                       {"translation_source_language", "ja"}};
  ASSERT_TRUE(db_->upsert_settings_blocking(pairs));
  EXPECT_EQ(stored(), (std::vector<std::vector<std::string>>{{"translation_destination", "language:zh"},
                                                             {"translation_source_language", "ja"}}));
}

TEST_F(SettingsTableTest, AFailingPairStoresNoneOfThem) {
  ASSERT_TRUE(db_->upsert_setting_blocking("translation_source_language", "zh"));
  // Only the second pair meets the trigger, after "en" has been written. RAISE(ABORT) undoes just
  // its own statement, so "zh" comes back only if the whole transaction is rolled back.
  execute_sql(db_file(),
              "CREATE TRIGGER refuse_destination BEFORE INSERT ON settings WHEN NEW.key = 'translation_destination' "
              "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  const std::vector<SettingPair> pairs{{"translation_source_language", "en"},
                                       {"translation_destination", "language:zh"}};

  auto written = db_->upsert_settings_blocking(pairs);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "settings 原子 upsert 失败: refused");
  EXPECT_EQ(stored(), (std::vector<std::vector<std::string>>{{"translation_source_language", "zh"}}));
  // The connection is usable afterwards: no transaction was left open.
  EXPECT_TRUE(db_->upsert_setting_blocking("locale", "en"));
}

TEST_F(SettingsTableTest, AMissingTableGivesTheOperationsTexts) {
  execute_sql(db_file(), "DROP TABLE settings");
  db_ = open_database();  // a connection that has not seen the table
  // Called directly because the fixture's read() would turn the expected error into a test
  // failure.
  auto read = db_->get_setting_blocking("locale");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "settings 查询准备失败: no such table: settings");

  auto written = db_->upsert_setting_blocking("locale", "en");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "settings upsert 失败: no such table: settings");

  const std::vector<SettingPair> pairs{{"locale", "en"}};
  auto together = db_->upsert_settings_blocking(pairs);
  ASSERT_FALSE(together);
  EXPECT_THAT(together.error(), StartsWith("settings 原子 upsert 失败: no such table"));
}

TEST_F(SettingsTableTest, AnotherProcessHoldingTheWriteLockFailsTheWrite) {
  auto holder = adapters::storage::sqlite::Connection::open(db_file(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(holder);
  // IMMEDIATE takes the write lock at once; a plain BEGIN would take none until its first write,
  // and the upsert below would succeed.
  ASSERT_TRUE(holder->execute_batch("BEGIN IMMEDIATE"));

  auto written = db_->upsert_setting_blocking("locale", "en");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "settings upsert 失败: database is locked");
  ASSERT_TRUE(holder->execute_batch("ROLLBACK"));
  // The same connection writes again once the lock is gone, so the failed attempt left nothing
  // that blocks it.
  EXPECT_TRUE(db_->upsert_setting_blocking("locale", "en"));
}

}  // namespace
}  // namespace talvoro::testing
