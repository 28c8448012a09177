#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fstream>
#include <future>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "adapters/storage/database_manager.hpp"
#include "support/child_process.hpp"
#include "support/file_modes.hpp"
#include "support/log_capture.hpp"
#include "support/sqlite_file.hpp"
#include "support/storage_sandbox.hpp"
#include "support/system_call_filter.hpp"
#include "support/temp_dir.hpp"
#include "support/time_limit.hpp"

namespace talvoro::testing {
namespace {

using adapters::storage::DatabaseManager;

const adapters::storage::DatabaseOpenOptions kShortWait{.busy_timeout = std::chrono::milliseconds(20)};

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

// A database file left read-only (as a backup restore may leave it) is the owner's to make writable
// again. Root opens it for writing whatever its mode, so the open runs as an ordinary user.
TEST(DatabaseOpenTest, AReadOnlyDatabaseFileIsMadeWritableAndKeepsItsRows) {
  const ScopedUmask usual(022);
  TempDir temp;
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(temp.path().c_str(), kOrdinaryUser, kOrdinaryUser), 0);
  }
  const auto db_path = temp.path() / "dictavo" / "app.db";
  const auto run = run_in_child_within(std::chrono::seconds(20), [&]() -> std::string {
    if (::geteuid() == 0 && (::setgid(kOrdinaryUser) != 0 || ::setuid(kOrdinaryUser) != 0)) {
      return "could not become an ordinary user";
    }
    std::filesystem::create_directories(db_path.parent_path());
    execute_sql(db_path, "CREATE TABLE kept (text TEXT); INSERT INTO kept VALUES ('你好');");
    std::filesystem::permissions(db_path, std::filesystem::perms(0444));
    auto db = DatabaseManager::create(temp.path(), kShortWait);
    if (!db) {
      return db.error();
    }
    if (auto written = (*db)->init_schema("INSERT INTO kept VALUES ('再见');"); !written) {
      return written.error();
    }
    return "written";
  });
  ASSERT_EQ(run.outcome, ChildRun::Outcome::Finished) << describe(run.outcome);
  EXPECT_EQ(run.result, "written");
  EXPECT_EQ(file_mode(db_path), 0600u);
  EXPECT_EQ(query_column(db_path, "SELECT text FROM kept"), (std::vector<std::string>{"你好", "再见"}));
}

// On a file system that keeps no modes (here a filter that refuses every change of mode, or answers it
// done and makes none), a database file left 0644, or 0640, cannot be made private: the database is not
// opened, the failure names the file, and the file keeps its mode and content.
TEST(DatabaseOpenTest, AFileWhoseModeCannotBeMadeTheOwnersOnlyIsNotOpened) {
  const ScopedUmask usual(022);
  struct Case {
    std::string label;
    int answer;  // to every change of mode
    mode_t left_mode = 0644;
  };
  const std::vector<Case> answers{{"refused", EPERM},
                                  {"answered done, not made", 0},
                                  {"answered done, not made, open to the group", 0, 0640}};
  for (const Case& answered : answers) {
    for (const std::string name : {"app.db", "app.db-wal", "app.db-shm"}) {
      SCOPED_TRACE(answered.label + ": " + name);
      TempDir temp;
      const auto folder = temp.path() / "dictavo";
      std::filesystem::create_directory(folder);
      std::filesystem::permissions(folder, std::filesystem::perms(0700));
      execute_sql(folder / "app.db", "CREATE TABLE kept (text TEXT); INSERT INTO kept VALUES ('你好');");
      std::filesystem::permissions(folder / "app.db", std::filesystem::perms(0600));
      for (const char* companion : {"app.db-wal", "app.db-shm"}) {
        write_file_with_mode(folder / companion, "", 0600);
      }
      std::filesystem::permissions(folder / name, std::filesystem::perms(answered.left_mode));
      const OutsideFile left(folder / name);

      const auto run = run_in_child_within(std::chrono::seconds(20), [&]() -> std::string {
        if (!answer_system_calls_with(answered.answer, {SYS_chmod, SYS_fchmod, SYS_fchmodat})) {
          return "no system call filter";
        }
        auto db = DatabaseManager::create(temp.path(), kShortWait);
        return db ? "opened" : db.error();
      });
      ASSERT_EQ(run.outcome, ChildRun::Outcome::Finished) << describe(run.outcome);
      const auto file = folder / name;
      EXPECT_EQ(run.result, fmt::format("打开数据库失败 {}: the mode of `{}` could not be made the owner's only: {}",
                                        file.string(), file.string(), std::strerror(EPERM)));
      EXPECT_TRUE(left.unchanged());
    }
  }
}

// Links planted where the program keeps its database: the database is not opened (the start-up then
// runs without one), and the file or folder they lead to keeps its content and mode.
TEST(DatabaseOpenTest, ALinkInPlaceOfTheFolderOrAFileIsRefusedAndItsTargetLeftAlone) {
  const std::string link_refusal = "refused: a link stands where the program keeps its own folder or file";
  struct Case {
    std::string label;
    std::string planted;  // below the data folder
    bool hard_link = false;
    std::string reason = "";
  };
  const std::vector<Case> cases{
      {"the database file", "dictavo/app.db"},
      {"the write-ahead log", "dictavo/app.db-wal"},
      {"its index", "dictavo/app.db-shm"},
      {"another name of the database file", "dictavo/app.db", true, "refused: the file has other names (hard links)"},
      {"the folder, to another user's folder", "dictavo"},
  };
  bool another_users_left_out = false;
  for (const Case& c : cases) {
    // A link at the folder itself is the user's own when it leads to a folder of theirs.
    if (c.planted == "dictavo" && ::geteuid() != 0) {
      another_users_left_out = true;
      continue;
    }
    TempDir temp;
    TempDir outside;
    const auto other_db = outside.path() / "other.db";
    execute_sql(other_db, "CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('the user''s');");
    std::filesystem::permissions(other_db, std::filesystem::perms(0644));
    if (c.planted == "dictavo") {
      ASSERT_EQ(::chown(outside.path().c_str(), kOrdinaryUser, kOrdinaryUser), 0);
    }
    const OutsideFile target(c.planted == "dictavo" ? outside.path() : other_db);
    const auto planted = temp.path() / c.planted;
    std::filesystem::create_directories(planted.parent_path());
    if (c.hard_link) {
      std::filesystem::create_hard_link(other_db, planted);
    } else if (c.planted == "dictavo") {
      std::filesystem::create_directory_symlink(outside.path(), planted);
    } else {
      std::filesystem::create_symlink(other_db, planted);
    }

    const auto db = DatabaseManager::create(temp.path(), kShortWait);
    const std::string reason = c.reason.empty() ? link_refusal : c.reason;
    EXPECT_EQ(db ? "opened" : db.error(), c.planted == "dictavo" ? "创建数据目录失败: " + reason
                                                                 : "打开数据库失败 " + planted.string() + ": " + reason)
        << c.label;
    EXPECT_TRUE(target.unchanged()) << c.label;
    EXPECT_EQ(query_column(other_db, "SELECT name FROM sqlite_master"), std::vector<std::string>{"notes"}) << c.label;
  }
  if (another_users_left_out) {
    GTEST_SKIP() << "a link to another user's folder not checked: a folder of another user's needs root to make";
  }
}

// The data folder itself is the user's: reached through a link, it holds the database as usual.
TEST(DatabaseOpenTest, ADataFolderReachedThroughALinkIsUsed) {
  TempDir temp;
  TempDir elsewhere;
  std::filesystem::create_directory_symlink(elsewhere.path(), temp.path() / "share");
  auto db = DatabaseManager::create(temp.path() / "share", kShortWait);
  ASSERT_TRUE(db) << db.error();
  ASSERT_TRUE((*db)->init_schema("CREATE TABLE kept (text TEXT); INSERT INTO kept VALUES ('你好');"));
  EXPECT_EQ((*db)->db_path(), temp.path() / "share" / "dictavo" / "app.db");
  EXPECT_EQ(query_column(elsewhere.path() / "dictavo" / "app.db", "SELECT text FROM kept"),
            std::vector<std::string>{"你好"});
}

// The user moved the program's folder to another disk and linked it back: the database there is used,
// and the folder is kept private.
TEST(DatabaseOpenTest, AProgramsFolderMovedAndLinkedBackKeepsItsDatabase) {
  const ScopedUmask usual(022);
  TempDir temp;
  TempDir disk;
  const auto moved = disk.path() / "dictavo";
  std::filesystem::create_directory(moved);
  execute_sql(moved / "app.db", "CREATE TABLE kept (text TEXT); INSERT INTO kept VALUES ('你好');");
  std::filesystem::create_directory_symlink(moved, temp.path() / "dictavo");

  auto db = DatabaseManager::create(temp.path(), kShortWait);
  ASSERT_TRUE(db) << db.error();
  ASSERT_TRUE((*db)->init_schema("INSERT INTO kept VALUES ('再见');"));
  EXPECT_EQ((*db)->db_path(), temp.path() / "dictavo" / "app.db");
  EXPECT_EQ(query_column(moved / "app.db", "SELECT text FROM kept"), (std::vector<std::string>{"你好", "再见"}));
  EXPECT_EQ(file_mode(moved), 0700u);
  EXPECT_EQ(file_mode(moved / "app.db"), 0600u);
}

// The engine's own open, on a name whose file or folder became a link after the checks: refused, and
// the database the link leads to is not touched.
TEST(DatabaseOpenTest, TheEnginesOwnOpenRefusesALinkSwappedInAfterTheChecks) {
  for (const std::string planted : {"app.db", "folder"}) {
    TempDir temp;
    TempDir outside;
    const auto other_db = outside.path() / "app.db";
    execute_sql(other_db, "CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('the user''s');");
    const OutsideFile target(other_db);
    const auto folder = temp.path() / "folder";
    if (planted == "app.db") {
      std::filesystem::create_directory(folder);
      std::filesystem::create_symlink(other_db, folder / "app.db");
    } else {
      std::filesystem::create_directory_symlink(outside.path(), folder);
    }

    auto conn = adapters::storage::open_database_connection(folder / "app.db");
    EXPECT_FALSE(conn.has_value()) << planted;
    if (conn) {
      (void)conn->execute_batch("CREATE TABLE written_through (v TEXT)");
    }
    EXPECT_TRUE(target.unchanged()) << planted;
    EXPECT_EQ(query_column(other_db, "SELECT name FROM sqlite_master"), std::vector<std::string>{"notes"}) << planted;
  }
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
  EXPECT_EQ(db.error(), "创建数据目录失败: refused: not a folder");
}

// Refused before the engine sees it, which would only say that it is "unable to open database file".
TEST(DatabaseOpenTest, AFolderInPlaceOfTheFileFailsTheOpenStep) {
  TempDir temp;
  const auto db_path = temp.path() / "dictavo" / "app.db";
  std::filesystem::create_directories(db_path);
  auto db = DatabaseManager::create(temp.path(), kShortWait);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), "打开数据库失败 " + db_path.string() + ": refused: not a regular file");
}

// The engine takes names of at most 504 bytes (512 with its journal's suffix): a longer one is said in
// those words before the open, and one of exactly 504 bytes opens.
TEST(DatabaseOpenTest, ADatabasePathLongerThanTheEngineTakesIsSaidBeforeTheOpen) {
  TempDir temp;
  for (const std::size_t length : {504u, 505u, 628u}) {
    SCOPED_TRACE(length);
    const auto data =
        path_of_length(temp.path() / std::to_string(length), length - std::string_view("/dictavo/app.db").size());
    const auto db_path = data / "dictavo" / "app.db";
    ASSERT_EQ(db_path.string().size(), length);

    auto db = DatabaseManager::create(data, kShortWait);
    if (length == 504) {
      ASSERT_TRUE(db) << db.error();
      continue;
    }
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error(), fmt::format("打开数据库失败 {}: the path is {} bytes long; the database engine takes at most "
                                      "504 (its limit of 512 bytes, less the \"-journal\" of its journal's name)",
                                      db_path.string(), length));
  }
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

// Another process holding the database from before a launch: in exclusive locking mode (nobody reads
// it, so the switch to write-ahead logging and the wait after it both meet the lock), or holding the write
// lock of a file already in write-ahead mode (the base schema meets it). The launch's steps share one wait:
// it gives up once the time its waits asked for adds up to the bound, not the bound once per statement.
TEST(DatabaseOpenTest, ALaunchWaitsForALockHeldElsewhereWithinOneBoundInAll) {
  constexpr std::chrono::milliseconds kBound{300};
  struct Case {
    std::string label;
    HeldLock kind;
    std::string error;
  };
  const std::vector<Case> cases{
      {"exclusive locking mode", HeldLock::Exclusive, "设置 WAL 模式失败: database is locked"},
      {"the write lock", HeldLock::Write, "执行 schema.sql 失败: database is locked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    StorageSandbox sandbox;
    std::filesystem::create_directories(sandbox.db_file().parent_path());
    execute_sql(sandbox.db_file(), fmt::format("PRAGMA journal_mode={}; CREATE TABLE kept (v TEXT); "
                                               "INSERT INTO kept VALUES ('行');",
                                               c.kind == HeldLock::Write ? "WAL" : "DELETE"));
    std::chrono::milliseconds asked{0};
    const adapters::storage::DatabaseOpenOptions counted{
        .busy_timeout = kBound, .sleep = [&asked](std::chrono::milliseconds step) { asked += step; }};
    {
      const WriteLockHeldElsewhere held(sandbox.db_file(), std::chrono::seconds(60), c.kind);
      const auto launched = sandbox.open_and_migrate_as_a_launch(counted);
      ASSERT_FALSE(launched);
      EXPECT_EQ(launched.error(), c.error);
    }
    EXPECT_EQ(asked, kBound);
    EXPECT_EQ(query_column(sandbox.db_file(), "SELECT v FROM kept"), std::vector<std::string>{"行"});
  }
}

// Once open, a statement waits for another connection's lock up to the busy timeout (a minute here), but
// gives up at once when the stop gives up the writes still waiting.
TEST(DatabaseOpenTest, AStatementWaitingForALockGivesUpWhenTheWaitsAreEnded) {
  TempDir temp;
  // On the heap: g++ 12 at -Os takes a stop source built on the stack for uninitialised.
  const auto end = std::make_unique<std::stop_source>();
  auto db = DatabaseManager::create(temp.path(),
                                    {.busy_timeout = std::chrono::minutes(1), .lock_waits_end = end->get_token()});
  ASSERT_TRUE(db) << db.error();
  ASSERT_TRUE((*db)->init_schema("CREATE TABLE kept (v TEXT);"));
  (*db)->finish_opening();
  HeldWriteLock held((*db)->db_path());

  std::promise<std::expected<void, std::string>> written;
  std::future<std::expected<void, std::string>> outcome = written.get_future();
  std::jthread writer([&] { written.set_value((*db)->init_schema("INSERT INTO kept VALUES ('行');")); });
  end->request_stop();
  ASSERT_EQ(outcome.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "still waiting for the lock";
  EXPECT_EQ(outcome.get(), std::unexpected(std::string("执行 schema.sql 失败: database is locked")));
}

}  // namespace
}  // namespace talvoro::testing
