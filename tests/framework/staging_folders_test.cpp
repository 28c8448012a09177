// Where an install works: the staging folder an install holds while it unpacks, the clean-up a start
// makes of what cut-off installs left, and the program's folder in the data folder that both reach only
// under the data folder's rule.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/app_data_folders.hpp"
#include "framework/updater/staging_folders.hpp"
#include "framework/updater/update_archive.hpp"
#include "support/bytes.hpp"
#include "support/child_process.hpp"
#include "support/file_modes.hpp"
#include "support/hidden_proc.hpp"
#include "support/temp_dir.hpp"
#include "support/time_limit.hpp"
#include "support/update_release.hpp"

namespace talvoro::framework::updater {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::names_in;
using testing::TarEntry;

std::string small_release() {
  return testing::make_tar({TarEntry::folder("bin"), TarEntry::file("bin/talvoro", "#!/bin/sh\n", 0755)});
}

// A second instance starts while this one unpacks: its clean-up removes what a cut-off install left
// and leaves the folder being unpacked into, which the install holds.
TEST(StagingFoldersTest, TheCleanUpDuringAnInstallLeavesTheFolderItUnpacksInto) {
  testing::TempDir temp;
  const fs::path install = temp.path() / "app";
  fs::create_directories(temp.path() / ".app.incoming-Left01" / "half");
  std::expected<std::vector<LeftoverRemoval>, std::string> cleaned_meanwhile = std::unexpected("not run");
  std::vector<std::string> beside_meanwhile;
  const auto installed = install_update_archive(testing::bytes_of(small_release()), common::PrivateFolder(install),
                                                [&](const std::vector<ArchiveEntry>&) {
                                                  cleaned_meanwhile = remove_unfinished_installs(common::PrivateFolder(install));
                                                  beside_meanwhile = names_in(temp.path());
                                                  return std::expected<void, std::string>();
                                                });
  ASSERT_TRUE(installed.has_value()) << installed.error();
  ASSERT_TRUE(cleaned_meanwhile.has_value()) << cleaned_meanwhile.error();
  ASSERT_EQ(cleaned_meanwhile->size(), 1u);
  EXPECT_EQ(cleaned_meanwhile->front().folder, ".app.incoming-Left01");
  EXPECT_TRUE(cleaned_meanwhile->front().removed.has_value());
  ASSERT_EQ(beside_meanwhile.size(), 1u);
  EXPECT_THAT(beside_meanwhile.front(), ::testing::StartsWith(".app.incoming-")) << "the install's own stays";
  EXPECT_EQ(testing::file_mode(install / "bin/talvoro"), 0755u);
  EXPECT_THAT(names_in(temp.path()), ElementsAre("app"));
}

// What a cut-off install left holds a folder its owner may not read or search; where /proc is hidden
// (some sandboxes), the clean-up still opens it for its owner and removes it. Root reads any folder, so
// the clean-up runs as an ordinary user.
TEST(StagingFoldersTest, WithProcHiddenALeftoverHoldingAFolderItsOwnerMayNotReadIsRemoved) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "hiding /proc and becoming another user need root";
  }
  testing::TempDir temp;
  ASSERT_EQ(::chown(temp.path().c_str(), testing::kOrdinaryUser, testing::kOrdinaryUser), 0);
  const fs::path install = temp.path() / "app";
  const fs::path locked = temp.path() / ".app.incoming-Left02" / "locked";
  const auto run = testing::run_with_proc_hidden(std::chrono::seconds(20), [&]() -> std::string {
    if (::setgid(testing::kOrdinaryUser) != 0 || ::setuid(testing::kOrdinaryUser) != 0) {
      return "could not become an ordinary user";
    }
    fs::create_directories(locked);
    std::ofstream(locked / "talvoro") << "half";
    fs::permissions(locked, fs::perms::none);
    const auto cleaned = remove_unfinished_installs(common::PrivateFolder(install));
    if (!cleaned) {
      return cleaned.error();
    }
    std::string outcome;
    for (const auto& leftover : *cleaned) {
      outcome += leftover.folder + ": " + (leftover.removed ? "removed" : leftover.removed.error()) + "\n";
    }
    return outcome;
  });
  if (!run) {
    GTEST_SKIP() << run.error();
  }
  ASSERT_EQ(run->outcome, testing::ChildRun::Outcome::Finished) << testing::describe(run->outcome);
  EXPECT_EQ(run->result, ".app.incoming-Left02: removed\n");
  EXPECT_THAT(names_in(temp.path()), ::testing::IsEmpty());
}

// A data folder in which the program's folder cannot be made: the clean-up names the updater's folder it
// could not make ready, the install says it could not create it. Root writes any folder, so both run
// as an ordinary user.
TEST(StagingFoldersTest, AProgramFolderThatCannotBeMadeIsNamedByTheCleanUp) {
  testing::TempDir temp;
  const fs::path data = temp.path() / "share";
  fs::create_directory(data);
  fs::permissions(data, fs::perms(0555));
  const testing::ChildRun run = testing::run_in_child_within(std::chrono::seconds(20), [&]() -> std::string {
    if (::geteuid() == 0 && (::setgid(testing::kOrdinaryUser) != 0 || ::setuid(testing::kOrdinaryUser) != 0)) {
      return "could not become an ordinary user";
    }
    const common::PrivateFolder install_dir = common::app_update_folder(data);
    const auto cleaned = remove_unfinished_installs(install_dir);
    const auto installed = install_update_archive(testing::bytes_of(small_release()), install_dir);
    return (cleaned ? "cleaned up" : cleaned.error()) + "\n" + (installed ? "installed" : installed.error());
  });
  ASSERT_EQ(run.outcome, testing::ChildRun::Outcome::Finished) << testing::describe(run.outcome);
  EXPECT_EQ(run.result, "the updater's folder `" + (data / "dictavo").string() +
                            "` could not be made ready: Permission denied\n"
                            "could not create the folder beside the install folder: Permission denied");
}

// The program's folder `dictavo` in the data folder is a link to `target_`, which holds what an install
// that was cut off left, with a file in it; belonging to another user when `owner` is given.
class LinkedProgramFolderTest : public ::testing::Test {
 protected:
  testing::LinkedLeftover link(std::optional<uid_t> owner = std::nullopt) const {
    return testing::link_to_folder_with_leftover(data_ / "dictavo", target_.path(), owner);
  }
  common::PrivateFolder install_dir() const { return common::app_update_folder(data_); }

  testing::TempDir temp_;
  testing::TempDir target_;
  fs::path data_ = temp_.path() / "share";
};

TEST_F(LinkedProgramFolderTest, ALinkToAnotherUsersFolderIsNeitherCleanedUpNorInstalledInto) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "a folder of another user's needs root to make";
  }
  const testing::LinkedLeftover leftover = link(testing::kOrdinaryUser);
  const testing::OutsideFile target(target_.path());
  const testing::OutsideFile left(leftover.staging);
  const testing::OutsideFile left_file(leftover.file);

  const auto cleaned = remove_unfinished_installs(install_dir());
  ASSERT_FALSE(cleaned.has_value());
  EXPECT_THAT(cleaned.error(), HasSubstr("the updater's folder `" + (data_ / "dictavo").string() +
                                         "` cannot be used: refused: "));
  const auto installed = install_update_archive(testing::bytes_of(small_release()), install_dir());
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error(), cleaned.error());
  EXPECT_TRUE(target.unchanged());
  EXPECT_TRUE(left.unchanged());
  EXPECT_TRUE(left_file.unchanged());
}

// The user moved the program's folder elsewhere and linked it back: the folder the link leads to is the
// program's, cleaned up, installed into and kept private.
TEST_F(LinkedProgramFolderTest, ALinkToAFolderOfTheUsersOwnIsCleanedUpAndInstalledInto) {
  link();
  const auto cleaned = remove_unfinished_installs(install_dir());
  ASSERT_TRUE(cleaned.has_value()) << cleaned.error();
  ASSERT_EQ(cleaned->size(), 1u);
  EXPECT_EQ(cleaned->front().folder, ".update.incoming-AbC123");
  const auto installed = install_update_archive(testing::bytes_of(small_release()), install_dir());
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_THAT(names_in(target_.path()), ElementsAre("update"));
  EXPECT_EQ(testing::file_mode(target_.path() / "update/bin/talvoro"), 0755u);
  EXPECT_EQ(testing::file_mode(target_.path()), 0700u);
  EXPECT_TRUE(fs::is_symlink(data_ / "dictavo")) << "the user's link stays";
}

}  // namespace
}  // namespace talvoro::framework::updater
