#include "adapters/storage/bound_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "adapters/storage/database_manager.hpp"
#include "common/descriptor_io.hpp"
#include "support/file_modes.hpp"
#include "support/sqlite_file.hpp"
#include "support/temp_dir.hpp"

namespace talvoro::testing {
namespace {

namespace fs = std::filesystem;
using adapters::storage::BoundFolder;

// The engine's file layer calls, as they stand once a folder has been bound.
struct EngineCalls {
  int (*open)(const char*, int, int);
  int (*stat)(const char*, struct stat*);
  int (*lstat)(const char*, struct stat*);
  int (*access)(const char*, int);
  int (*unlink)(const char*);
  ssize_t (*readlink)(const char*, char*, size_t);
};

EngineCalls engine_calls() {
  sqlite3_vfs* vfs = sqlite3_vfs_find("unix");
  return EngineCalls{
      .open = reinterpret_cast<int (*)(const char*, int, int)>(vfs->xGetSystemCall(vfs, "open")),
      .stat = reinterpret_cast<int (*)(const char*, struct stat*)>(vfs->xGetSystemCall(vfs, "stat")),
      .lstat = reinterpret_cast<int (*)(const char*, struct stat*)>(vfs->xGetSystemCall(vfs, "lstat")),
      .access = reinterpret_cast<int (*)(const char*, int)>(vfs->xGetSystemCall(vfs, "access")),
      .unlink = reinterpret_cast<int (*)(const char*)>(vfs->xGetSystemCall(vfs, "unlink")),
      .readlink = reinterpret_cast<ssize_t (*)(const char*, char*, size_t)>(vfs->xGetSystemCall(vfs, "readlink")),
  };
}

ino_t inode_of(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// The folder `<temp>/dictavo`, checked and bound; `swap` renames it to `<temp>/moved` and puts a link to
// another folder in its place, as another process could between the checks and the engine's use.
class BoundFolderTest : public ::testing::Test {
 protected:
  BoundFolderTest() {
    fs::create_directory(name_);
    std::ofstream(outside_.path() / "theirs") << "theirs";
  }

  std::shared_ptr<const BoundFolder> bind() {
    common::Descriptor checked(::open(name_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    auto bound = BoundFolder::bind(name_.string(), std::move(checked));
    if (!bound) {
      ADD_FAILURE() << bound.error();
      return nullptr;
    }
    return std::make_shared<const BoundFolder>(std::move(*bound));
  }

  void swap() {
    fs::rename(name_, moved_);
    fs::create_directory_symlink(outside_.path(), name_);
  }

  TempDir temp_;
  TempDir outside_;
  const fs::path name_ = fs::canonical(temp_.path()) / "dictavo";
  const fs::path moved_ = fs::canonical(temp_.path()) / "moved";
};

TEST_F(BoundFolderTest, ANameInTheFolderGoesThroughItsDescriptorAfterTheNameIsSwapped) {
  const auto bound = bind();
  ASSERT_TRUE(bound);
  const BoundFolder::Use use(bound.get());
  std::ofstream(name_ / "kept") << "kept";
  fs::create_symlink("kept", name_ / "link");
  swap();
  const OutsideFile outside(outside_.path());
  const EngineCalls calls = engine_calls();

  const common::Descriptor made(calls.open((name_ / "made").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  EXPECT_TRUE(made.valid());
  EXPECT_TRUE(fs::is_regular_file(moved_ / "made"));
  const common::Descriptor folder(calls.open(name_.c_str(), O_RDONLY | O_CLOEXEC, 0));
  struct stat status {};
  EXPECT_TRUE(folder.valid() && ::fstat(folder.get(), &status) == 0 && status.st_ino == inode_of(moved_));

  ASSERT_EQ(calls.lstat(name_.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode)) << "the folder, not the link now in its place";
  EXPECT_EQ(status.st_ino, inode_of(moved_));
  ASSERT_EQ(calls.stat((name_ / "kept").c_str(), &status), 0);
  EXPECT_EQ(status.st_ino, inode_of(moved_ / "kept"));
  ASSERT_EQ(calls.stat((name_ / "link").c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode)) << "a link in the folder is not followed";
  EXPECT_EQ(calls.stat((name_ / "theirs").c_str(), &status), -1);
  EXPECT_EQ(calls.access((name_ / "kept").c_str(), R_OK | W_OK), 0);
  EXPECT_EQ(calls.access((name_ / "theirs").c_str(), F_OK), -1);
  char target[16] = {};
  EXPECT_EQ(calls.readlink((name_ / "link").c_str(), target, sizeof(target)), 4);
  EXPECT_EQ(std::string(target, 4), "kept");

  EXPECT_EQ(calls.unlink((name_ / "made").c_str()), 0);
  EXPECT_FALSE(fs::exists(moved_ / "made"));
  EXPECT_EQ(calls.unlink((name_ / "theirs").c_str()), -1);
  EXPECT_TRUE(outside.unchanged());
}

// Only the folder's own name and one name directly in it are bound, and only while a connection of the
// folder's is at work: every other name, and every name outside such work (another connection's), is
// resolved by the usual call (here through the link swapped in).
TEST_F(BoundFolderTest, ANameElsewhereOrOutsideTheFoldersUseGoesToTheUsualCall) {
  fs::create_directory(outside_.path() / "inside");
  std::ofstream(outside_.path() / "inside" / "theirs") << "theirs";
  fs::create_directory_symlink(outside_.path(), name_.string() + "-beside");
  const auto bound = bind();
  ASSERT_TRUE(bound);
  swap();
  const EngineCalls calls = engine_calls();
  struct stat status {};
  {
    const BoundFolder::Use use(bound.get());
    for (const fs::path& elsewhere :
         {fs::path(name_.string() + "-beside") / "theirs", name_ / "inside" / "theirs", name_ / "." / "theirs"}) {
      SCOPED_TRACE(elsewhere.string());
      ASSERT_EQ(calls.stat(elsewhere.c_str(), &status), 0);
      EXPECT_EQ(status.st_ino, inode_of(fs::canonical(elsewhere)));
    }
    ASSERT_EQ(calls.lstat((name_.string() + "-beside").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
  }
  ASSERT_EQ(calls.stat((name_ / "theirs").c_str(), &status), 0);
  EXPECT_EQ(status.st_ino, inode_of(outside_.path() / "theirs"));
  ASSERT_EQ(calls.lstat(name_.c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
}

// A connection opened before the swap and one opened after it both keep to the checked folder: the
// journal, the write-ahead log and its index are made and removed there, and nothing is made where the
// link leads.
TEST_F(BoundFolderTest, TheEnginesFilesStayInTheCheckedFolderAcrossTheSwap) {
  const auto bound = bind();
  ASSERT_TRUE(bound);
  const OutsideFile outside(outside_.path());
  {
    auto before = adapters::storage::open_database_connection(name_ / "app.db", bound);
    ASSERT_TRUE(before) << before.error();
    ASSERT_TRUE(before->execute_batch("CREATE TABLE kept (text TEXT); INSERT INTO kept VALUES ('before');"));
    swap();
    ASSERT_TRUE(before->execute_batch("PRAGMA journal_mode=WAL; INSERT INTO kept VALUES ('swapped');"));
    EXPECT_TRUE(fs::is_regular_file(moved_ / "app.db-wal"));
    EXPECT_TRUE(fs::is_regular_file(moved_ / "app.db-shm"));
    auto after = adapters::storage::open_database_connection(name_ / "app.db", bound);
    ASSERT_TRUE(after) << after.error();
    ASSERT_TRUE(after->execute_batch("INSERT INTO kept VALUES ('after');"));
  }
  EXPECT_EQ(query_column(moved_ / "app.db", "SELECT text FROM kept"),
            (std::vector<std::string>{"before", "swapped", "after"}));
  EXPECT_EQ(names_in(moved_), std::vector<std::string>{"app.db"}) << "the log and its index removed at the close";
  EXPECT_TRUE(outside.unchanged());
}

// In rollback-journal mode a write makes its journal by name, at the step that first changes a page, and
// removes it at the commit: a statement stepped after the folder was renamed away and another folder, with
// a database of its own, put at its name writes to the checked folder's file and keeps its journal beside
// it. Nothing is made in the other folder.
TEST_F(BoundFolderTest, AStepInRollbackJournalModeKeepsToTheCheckedFolderAfterTheSwap) {
  const auto bound = bind();
  ASSERT_TRUE(bound);
  auto conn = adapters::storage::open_database_connection(name_ / "app.db", bound);
  ASSERT_TRUE(conn) << conn.error();
  ASSERT_TRUE(conn->execute_batch("PRAGMA journal_mode=DELETE; CREATE TABLE kept (text TEXT);"));
  fs::rename(name_, moved_);
  fs::create_directory(name_);
  execute_sql(name_ / "app.db", "CREATE TABLE theirs (text TEXT);");
  const OutsideFile theirs(name_ / "app.db");

  // "done", or the failure.
  const auto step = [&conn](std::string_view sql) -> std::string {
    auto statement = conn->prepare(sql);
    if (!statement) {
      return statement.error();
    }
    const auto stepped = statement->step();
    return !stepped ? stepped.error() : *stepped ? "a row" : "done";
  };
  ASSERT_EQ(step("BEGIN"), "done");
  ASSERT_EQ(step("INSERT INTO kept VALUES ('swapped')"), "done");
  EXPECT_EQ(names_in(moved_), (std::vector<std::string>{"app.db", "app.db-journal"}));
  EXPECT_EQ(names_in(name_), std::vector<std::string>{"app.db"}) << "a journal made in the folder now at the name";
  ASSERT_EQ(step("COMMIT"), "done");

  EXPECT_EQ(query_column(moved_ / "app.db", "SELECT text FROM kept"), std::vector<std::string>{"swapped"});
  EXPECT_EQ(names_in(moved_), std::vector<std::string>{"app.db"}) << "the journal removed at the commit";
  EXPECT_EQ(names_in(name_), std::vector<std::string>{"app.db"});
  EXPECT_TRUE(theirs.unchanged());
}

// A connection of the test's own to the same name, while the bound one is open, goes by name as it
// always did: here to a new folder made under the name after the bound one was moved away.
TEST_F(BoundFolderTest, AnotherConnectionToTheSameNameGoesByName) {
  const auto bound = bind();
  ASSERT_TRUE(bound);
  auto ours = adapters::storage::open_database_connection(name_ / "app.db", bound);
  ASSERT_TRUE(ours) << ours.error();
  ASSERT_TRUE(ours->execute_batch("CREATE TABLE ours (text TEXT); INSERT INTO ours VALUES ('kept');"));
  fs::rename(name_, moved_);
  fs::create_directory(name_);

  execute_sql(name_ / "app.db", "CREATE TABLE theirs (text TEXT);");
  ASSERT_TRUE(ours->execute_batch("INSERT INTO ours VALUES ('still');"));
  EXPECT_EQ(query_column(name_ / "app.db", "SELECT name FROM sqlite_master"), std::vector<std::string>{"theirs"});
  EXPECT_EQ(query_column(moved_ / "app.db", "SELECT text FROM ours"), (std::vector<std::string>{"kept", "still"}));
}

}  // namespace
}  // namespace talvoro::testing

