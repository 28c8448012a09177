#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "adapters/storage/database_manager.hpp"
#include "support/file_modes.hpp"
#include "support/log_capture.hpp"
#include "support/sqlite_file.hpp"
#include "support/temp_dir.hpp"

namespace talvoro::testing {
namespace {

using adapters::storage::DatabaseManager;
using ::testing::StartsWith;

constexpr adapters::storage::DatabaseOpenOptions kShortWait{.busy_timeout = std::chrono::milliseconds(20)};

TEST(DatabaseOpenTest, CreatesTheNamespaceFolderAndOpensInWriteAheadMode) {
  TempDir temp;
  const auto data_dir = temp.path() / "nested" / "share";
  LogCapture log;

  auto db = DatabaseManager::create(data_dir, kShortWait);
  ASSERT_TRUE(db) << db.error();

  const auto expected_path = data_dir / "dictavo" / "app.db";
  EXPECT_EQ((*db)->db_path(), expected_path);
  EXPECT_TRUE(std::filesystem::is_regular_file(expected_path));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[database] SQLite 已打开: " + expected_path.string()});
  EXPECT_EQ(query_column(expected_path, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
}

// The history rows may hold dictated text: nothing of the database is readable by other local users.
TEST(DatabaseOpenTest, TheFolderAndEveryDatabaseFileAreTheOwnersOnly) {
  const ScopedUmask usual(022);
  TempDir temp;
  auto db = DatabaseManager::create(temp.path(), kShortWait);
  ASSERT_TRUE(db) << db.error();
  ASSERT_TRUE((*db)->init_schema("CREATE TABLE kept (text TEXT); INSERT INTO kept VALUES ('你好');"));

  const auto folder = temp.path() / "dictavo";
  EXPECT_EQ(file_mode(folder), 0700u);
  for (const char* name : {"app.db", "app.db-wal", "app.db-shm"}) {
    EXPECT_EQ(file_mode(folder / name), 0600u) << name;
  }
}

TEST(DatabaseOpenTest, AFolderAndFilesAnEarlierRunLeftOpenAreTightened) {
  const ScopedUmask usual(022);
  TempDir temp;
  const auto folder = temp.path() / "dictavo";
  auto earlier = DatabaseManager::create(temp.path(), kShortWait);
  ASSERT_TRUE(earlier) << earlier.error();
  ASSERT_TRUE((*earlier)->init_schema("CREATE TABLE kept (text TEXT); INSERT INTO kept VALUES ('你好');"));
  std::filesystem::permissions(folder, std::filesystem::perms(0755));
  for (const char* name : {"app.db", "app.db-wal", "app.db-shm"}) {
    std::filesystem::permissions(folder / name, std::filesystem::perms(0644));
  }

  auto db = DatabaseManager::create(temp.path(), kShortWait);
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ(file_mode(folder), 0700u);
  for (const char* name : {"app.db", "app.db-wal", "app.db-shm"}) {
    EXPECT_EQ(file_mode(folder / name), 0600u) << name;
  }
  EXPECT_EQ(query_column(folder / "app.db", "SELECT text FROM kept"), std::vector<std::string>{"你好"});
}

TEST(DatabaseOpenTest, WithoutADataFolderThereIsNoDatabase) {
  auto db = DatabaseManager::create(std::nullopt);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), "无法获取系统应用数据目录");
}

TEST(DatabaseOpenTest, AFileInPlaceOfTheFolderFailsTheFolderStep) {
  TempDir temp;
  std::ofstream(temp.path() / "dictavo") << "not a folder";
  auto db = DatabaseManager::create(temp.path(), kShortWait);
  ASSERT_FALSE(db);
  EXPECT_THAT(db.error(), StartsWith("创建数据目录失败: "));
}

TEST(DatabaseOpenTest, AFolderInPlaceOfTheFileFailsTheOpenStep) {
  TempDir temp;
  const auto db_path = temp.path() / "dictavo" / "app.db";
  std::filesystem::create_directories(db_path);
  auto db = DatabaseManager::create(temp.path(), kShortWait);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), "打开数据库失败 " + db_path.string() + ": unable to open database file");
}

TEST(DatabaseOpenTest, AFileThatIsNotADatabaseFailsTheJournalStepAndIsLeftAlone) {
  TempDir temp;
  const auto db_path = temp.path() / "dictavo" / "app.db";
  std::filesystem::create_directories(db_path.parent_path());
  const std::string garbage(4096, 'x');
  std::ofstream(db_path, std::ios::binary) << garbage;

  auto db = DatabaseManager::create(temp.path(), kShortWait);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), "设置 WAL 模式失败: file is not a database");
  EXPECT_EQ(read_text_file(db_path), garbage);
}

TEST(DatabaseOpenTest, ADatabaseLockedByAnotherConnectionFailsAfterTheBusyTimeout) {
  TempDir temp;
  const auto db_path = temp.path() / "dictavo" / "app.db";
  std::filesystem::create_directories(db_path.parent_path());
  execute_sql(db_path, "CREATE TABLE kept (v TEXT); INSERT INTO kept VALUES ('行');");

  auto holder = adapters::storage::sqlite::Connection::open(db_path, SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->execute_batch("BEGIN EXCLUSIVE"));

  auto db = DatabaseManager::create(temp.path(), kShortWait);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), "设置 WAL 模式失败: database is locked");

  ASSERT_TRUE(holder->execute_batch("ROLLBACK"));
  EXPECT_EQ(query_column(db_path, "SELECT v FROM kept"), std::vector<std::string>{"行"});
}

}  // namespace
}  // namespace talvoro::testing
