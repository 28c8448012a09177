// Where an install works: the staging folder an install holds while it unpacks, the clean-up a start
// makes of what cut-off installs left, and the program's folder in the data folder that both reach only
// under the data folder's rule.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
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
  // The ordinary user's own folders, so that only the data folder's mode stands in its way.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(temp.path().c_str(), testing::kOrdinaryUser, testing::kOrdinaryUser), 0);
    ASSERT_EQ(::chown(data.c_str(), testing::kOrdinaryUser, testing::kOrdinaryUser), 0);
  }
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

// The acceptance check refuses the archive once its staging folder is made: that folder goes too, and
// the installed content stays as it was.
TEST(StagingFoldersTest, ARefusedArchiveLeavesNoStagingFolder) {
  testing::TempDir temp;
  const fs::path install = temp.path() / "app";
  fs::create_directories(install);
  std::ofstream(install / "old.txt") << "old";
  const auto installed =
      install_update_archive(testing::bytes_of(small_release()), common::PrivateFolder{install},
                             [](const std::vector<ArchiveEntry>&) -> std::expected<void, std::string> {
                               return std::unexpected(std::string("not a release"));
                             });
  EXPECT_EQ(installed, std::unexpected(std::string("not a release")));
  EXPECT_THAT(names_in(temp.path()), ElementsAre("app"));
  EXPECT_THAT(names_in(install), ElementsAre("old.txt"));
}

// The install folder's place, opened; a failure fails the test with an empty descriptor.
InstallLocation location(const common::PrivateFolder& install_dir) {
  auto opened = open_install_location(install_dir);
  EXPECT_TRUE(opened.has_value()) << opened.error();
  return opened ? std::move(*opened) : InstallLocation{};
}

// A release of `version`: its program, which holds the version.
std::string release_of(const std::string& version) {
  const std::string top = "talvoro-" + version;
  return testing::make_tar({TarEntry::folder(top), TarEntry::file(top + "/talvoro", version, 0755)});
}

// The folders beside `install` that hold replaced installs.
std::vector<std::string> replaced_beside(const fs::path& install) {
  std::vector<std::string> names;
  for (const auto& name : names_in(install.parent_path())) {
    if (name.starts_with("." + install.filename().string() + ".previous-")) {
      names.push_back(name);
    }
  }
  return names;
}

// A program runs from the install folder while an update replaces it, as 0.3.0 does when it installs
// 0.4.0: what it runs from moves aside and is kept while it runs; started again from there (the
// restart's fallback) it holds it anew, and a later start removes it once nothing runs from it. Content
// no program holds goes with the install that replaces it.
TEST(StagingFoldersTest, AnInstallKeepsTheFolderARunningProgramWasStartedFrom) {
  testing::TempDir temp;
  const fs::path install = temp.path() / "app";
  const common::PrivateFolder install_dir{install};
  ASSERT_TRUE(install_update_archive(testing::bytes_of(release_of("0.3.0")), install_dir));
  auto running = hold_install_run_from(location(install_dir), install / "talvoro-0.3.0/talvoro");
  ASSERT_TRUE(running.has_value()) << running.error();
  ASSERT_TRUE(running->has_value()) << "the program runs from the install folder";

  ASSERT_TRUE(install_update_archive(testing::bytes_of(release_of("0.4.0")), install_dir));
  const auto kept = replaced_beside(install);
  ASSERT_EQ(kept.size(), 1u) << ::testing::PrintToString(names_in(temp.path()));
  const fs::path moved = temp.path() / kept.front() / "talvoro-0.3.0/talvoro";
  std::ifstream old_program(moved);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old_program), {}), "0.3.0");
  EXPECT_TRUE(fs::exists(install / "talvoro-0.4.0/talvoro"));

  running->reset();
  auto started_again = hold_install_run_from(location(install_dir), moved);
  ASSERT_TRUE(started_again.has_value()) << started_again.error();
  ASSERT_TRUE(started_again->has_value()) << "the program runs from the folder kept aside";
  const auto cleaned_while_held = remove_unfinished_installs(install_dir);
  ASSERT_TRUE(cleaned_while_held.has_value()) << cleaned_while_held.error();
  EXPECT_THAT(*cleaned_while_held, ::testing::IsEmpty());

  ASSERT_TRUE(install_update_archive(testing::bytes_of(release_of("0.4.1")), install_dir));
  EXPECT_EQ(replaced_beside(install), kept) << "0.4.0, which nothing ran from, went with the install";
  EXPECT_THAT(names_in(temp.path()), ElementsAre(kept.front(), "app"));

  started_again->reset();
  const auto cleaned = remove_unfinished_installs(install_dir);
  ASSERT_TRUE(cleaned.has_value()) << cleaned.error();
  ASSERT_EQ(cleaned->size(), 1u);
  EXPECT_EQ(cleaned->front().folder, kept.front());
  EXPECT_EQ(cleaned->front().kind, LeftoverRemoval::Kind::ReplacedInstall);
  EXPECT_TRUE(cleaned->front().removed.has_value());
  EXPECT_THAT(names_in(temp.path()), ElementsAre("app"));
}

// Only a program started from the install folder, or from a replaced install kept beside it, holds one.
TEST(StagingFoldersTest, AProgramStartedElsewhereHoldsNoInstallFolder) {
  testing::TempDir temp;
  const fs::path install = temp.path() / "data" / "app";
  const common::PrivateFolder install_dir{install};
  ASSERT_TRUE(install_update_archive(testing::bytes_of(release_of("0.3.0")), install_dir));
  const fs::path look_alike = temp.path() / "app" / "talvoro-0.3.0" / "talvoro";
  fs::create_directories(look_alike.parent_path());
  fs::copy_file(install / "talvoro-0.3.0/talvoro", look_alike);
  for (const fs::path& program : {look_alike, temp.path() / "talvoro", install / "talvoro-0.3.0/missing"}) {
    const auto held = hold_install_run_from(location(install_dir), program);
    ASSERT_TRUE(held.has_value()) << program << ": " << held.error();
    EXPECT_FALSE(held->has_value()) << program;
  }
  ASSERT_TRUE(install_update_archive(testing::bytes_of(release_of("0.4.0")), install_dir));
  EXPECT_THAT(names_in(install.parent_path()), ElementsAre("app"));
}

// Anything but a folder where the install folder belongs is refused, named, and never replaced or
// written through.
TEST(StagingFoldersTest, AnInstallFolderThatIsNoFolderIsRefused) {
  for (const auto what : testing::kNotAFolder) {
    SCOPED_TRACE(testing::label_of(what));
    testing::TempDir temp;
    const fs::path install = temp.path() / "app";
    const std::string stands = testing::put_in_place_of_a_folder(install, what, temp.path() / "elsewhere");
    const std::vector<std::string> before = names_in(temp.path());
    const auto installed = install_update_archive(testing::bytes_of(release_of("0.3.0")), common::PrivateFolder{install});
    EXPECT_EQ(installed, std::unexpected("the install folder `" + install.string() + "` cannot be used: refused: " +
                                         stands + " stands in its place"));
    EXPECT_EQ(names_in(temp.path()), before);
    if (fs::is_directory(temp.path() / "elsewhere")) {
      EXPECT_THAT(names_in(temp.path() / "elsewhere"), ::testing::IsEmpty());
    }
  }
}

// What stands in the install folder's place once it has been checked, put there before the exchange
// (the install's own steps, with the swap made between them): the exchange moves it under the staging
// folder's name, and it goes as the replaced content would, the entry itself and never what a link leads
// to. Nothing of it is left beside the install folder after the install, nor after the next start.
TEST(StagingFoldersTest, WhatIsSwappedInForTheInstallFolderBeforeTheExchangeGoesAndItsTargetStays) {
  for (const auto what : testing::kNotAFolder) {
    SCOPED_TRACE(testing::label_of(what));
    testing::TempDir temp;
    testing::TempDir outside;
    const fs::path install = temp.path() / "app";
    const common::PrivateFolder install_dir{install};
    ASSERT_TRUE(install_update_archive(testing::bytes_of(release_of("0.3.0")), install_dir));
    const InstallLocation where = location(install_dir);
    ASSERT_TRUE(check_install_folder(where).has_value());
    auto staging = StagingFolder::create(where);
    ASSERT_TRUE(staging.has_value()) << staging.error();

    fs::rename(install, temp.path() / "moved");
    const fs::path elsewhere = outside.path() / "target";
    (void)testing::put_in_place_of_a_folder(install, what, elsewhere);
    std::optional<testing::OutsideFile> target_folder;
    std::optional<testing::OutsideFile> target_file;
    if (fs::is_directory(elsewhere)) {
      std::ofstream(elsewhere / "kept") << "the user's";
      target_folder.emplace(elsewhere);
      target_file.emplace(elsewhere / "kept");
    }
    ASSERT_EQ(::renameat2(where.parent.get(), staging->name().c_str(), where.parent.get(), where.name.c_str(),
                          RENAME_EXCHANGE),
              0)
        << std::strerror(errno);
    staging->let_go();
    retire_replaced_install(where, staging->name());
    EXPECT_THAT(names_in(temp.path()), ElementsAre("app", "moved")) << "after the install";

    const auto cleaned = remove_unfinished_installs(install_dir);
    ASSERT_TRUE(cleaned.has_value()) << cleaned.error();
    EXPECT_THAT(names_in(temp.path()), ElementsAre("app", "moved")) << "after the next start";
    if (target_folder) {
      EXPECT_TRUE(target_folder->unchanged());
      EXPECT_TRUE(target_file->unchanged());
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere)));
    }
    EXPECT_THAT(names_in(temp.path() / "moved"), ElementsAre("talvoro-0.3.0"));
  }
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
