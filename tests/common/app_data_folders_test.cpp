// The program's folders in the data folder, and the checked folder handed back as a descriptor that
// later work goes through.

#include "common/app_data_folders.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/file_modes.hpp"
#include "support/temp_dir.hpp"

namespace talvoro::common {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Every folder kept there is below the program's own folder, whose rule then applies to all of them.
TEST(AppDataFoldersTest, EveryFolderIsOneOfTheProgramsBelowTheDataFolder) {
  const fs::path data = "/home/u/.local/share";
  struct Case {
    std::string label;
    PrivateFolder folder;
    fs::path own;
  };
  const std::vector<Case> cases{
      {"database", app_data_folder(data), "dictavo"},
      {"telemetry", app_telemetry_folder(data), "dictavo/telemetry"},
      {"update", app_update_folder(data), "dictavo/update"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.folder.base, data) << c.label;
    EXPECT_EQ(c.folder.own, c.own) << c.label;
  }
}

// The name is taken by a link to another folder after the check: work through the descriptor still
// lands in the folder that was checked (and made private), and the link's target stays empty.
TEST(OpenPrivateDirectoryTest, WorkThroughTheDescriptorStaysInTheCheckedFolder) {
  testing::ScopedUmask umask(022);
  testing::TempDir temp;
  testing::TempDir elsewhere;
  const PrivateFolder folder(temp.path(), "dictavo");
  const auto opened = open_private_directory(folder);
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  EXPECT_EQ(testing::file_mode(temp.path() / "dictavo"), 0700u);
  fs::rename(temp.path() / "dictavo", temp.path() / "moved");
  fs::create_directory_symlink(elsewhere.path(), temp.path() / "dictavo");
  const testing::OutsideFile outside(elsewhere.path());

  ASSERT_EQ(::mkdirat(opened->get(), "update", 0700), 0);
  EXPECT_THAT(testing::names_in(temp.path() / "moved"), ElementsAre("update"));
  EXPECT_TRUE(outside.unchanged());
}

TEST(OpenPrivateDirectoryTest, ALinkBelowTheProgramsFolderIsRefusedAndLeftAlone) {
  testing::TempDir temp;
  testing::TempDir elsewhere;
  fs::create_directory(temp.path() / "dictavo");
  fs::create_directory_symlink(elsewhere.path(), temp.path() / "dictavo" / "update");
  const testing::OutsideFile outside(elsewhere.path());
  const auto opened = open_private_directory(app_update_folder(temp.path()));
  ASSERT_FALSE(opened.has_value());
  EXPECT_TRUE(opened.error().refused);
  EXPECT_TRUE(outside.unchanged()) << "neither made private nor written into";
}

}  // namespace
}  // namespace talvoro::common
