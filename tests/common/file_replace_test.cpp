// Writing a file whole or not at all: a new file, a replaced one, a link at the target, and a write that
// breaks off half way, which must leave the old file as it was.

#include "common/file_replace.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>

#include <gtest/gtest.h>

#include "support/file_modes.hpp"
#include "support/sqlite_file.hpp"
#include "support/temp_dir.hpp"

namespace talvoro::common {
namespace {

namespace fs = std::filesystem;
using testing::read_text_file;

using testing::names_in;

TEST(WriteFileReplacing, CreatesANewFileWithTheUsualModeAndReplacesAnOldOne) {
  const testing::TempDir dir;
  const testing::ScopedUmask umask(022);
  const fs::path target = dir.path() / "报告.pdf";
  ASSERT_TRUE(write_file_replacing(target, "first").has_value());
  EXPECT_EQ(read_text_file(target), "first");
  EXPECT_EQ(testing::file_mode(target), 0644u);
  ASSERT_TRUE(write_file_replacing(target, std::string(100'000, 'x')).has_value());
  EXPECT_EQ(read_text_file(target), std::string(100'000, 'x'));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"报告.pdf"}) << "nothing left beside it";
}

TEST(WriteFileReplacing, ALinkAtTheTargetIsReplacedNotWrittenThrough) {
  const testing::TempDir dir;
  const fs::path victim = dir.path() / "victim";
  std::ofstream(victim) << "keep me";
  const fs::path target = dir.path() / "saved.html";
  fs::create_symlink(victim, target);
  ASSERT_TRUE(write_file_replacing(target, "<html/>").has_value());
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(read_text_file(target), "<html/>");
  EXPECT_EQ(read_text_file(victim), "keep me");
}

TEST(WriteFileReplacing, AFolderThatCannotBeWrittenIsAnErrorAndChangesNothing) {
  const testing::TempDir dir;
  EXPECT_FALSE(write_file_replacing(dir.path() / "missing" / "a.pdf", "x").has_value());
  EXPECT_FALSE(write_file_replacing(dir.path() / "", "x").has_value()) << "no file name";
  EXPECT_TRUE(names_in(dir.path()).empty());
}

// The write breaks off when the file grows past the process's file-size limit (set in a child, so that
// the limit touches nothing else). The old content must survive whole.
TEST(WriteFileReplacing, AWriteThatBreaksOffLeavesTheOldFileWhole) {
  const testing::TempDir dir;
  const fs::path target = dir.path() / "document.pdf";
  std::ofstream(target) << "the old document";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::_exit(write_file_replacing(target, std::string(64 * 1024, 'n')).has_value() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the broken-off write is reported";
  EXPECT_EQ(read_text_file(target), "the old document");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"document.pdf"});
}

}  // namespace
}  // namespace talvoro::common
