// Folders and files kept from other local users, whatever the umask, and tightened when an earlier run
// left them wider.

#include "common/private_files.hpp"

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "support/file_modes.hpp"
#include "support/temp_dir.hpp"

namespace talvoro::common {
namespace {

namespace fs = std::filesystem;

using testing::file_mode;

// The usual umask, under which plain creation gives 0755 folders and 0644 files.
class PrivateFilesTest : public ::testing::Test {
 protected:
  testing::ScopedUmask umask_{022};
  testing::TempDir temp_;
};

TEST_F(PrivateFilesTest, ANewFolderIsPrivateAndItsNewParentsAreNot) {
  const fs::path folder = temp_.path() / "share" / "dictavo";
  ASSERT_TRUE(create_private_directory(folder).has_value());
  EXPECT_EQ(file_mode(folder), 0700u);
  EXPECT_EQ(file_mode(folder.parent_path()), 0755u);
}

TEST_F(PrivateFilesTest, AnExistingFolderIsTightened) {
  const fs::path folder = temp_.path() / "dictavo";
  fs::create_directory(folder);
  ASSERT_EQ(file_mode(folder), 0755u);
  ASSERT_TRUE(create_private_directory(folder).has_value());
  EXPECT_EQ(file_mode(folder), 0700u);
}

TEST_F(PrivateFilesTest, AFileInPlaceOfTheFolderIsAnError) {
  const fs::path folder = temp_.path() / "dictavo";
  std::ofstream(folder) << "not a folder";
  EXPECT_FALSE(create_private_directory(folder).has_value());
  EXPECT_EQ(file_mode(folder), 0644u) << "a file in the way is left as it is";
}

TEST_F(PrivateFilesTest, FilesAreCreatedPrivateAndExistingOnesTightenedWithTheirContent) {
  const fs::path fresh = temp_.path() / "app.db";
  ASSERT_TRUE(create_private_file(fresh).has_value());
  EXPECT_EQ(file_mode(fresh), 0600u);
  EXPECT_EQ(fs::file_size(fresh), 0u);

  const fs::path old = temp_.path() / "perf_traces.jsonl";
  std::ofstream(old) << "{\"trace_id\":\"startup\"}\n";
  ASSERT_EQ(file_mode(old), 0644u);
  ASSERT_TRUE(create_private_file(old).has_value());
  EXPECT_EQ(file_mode(old), 0600u);
  std::ifstream in(old);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"trace_id\":\"startup\"}\n");

  const fs::path missing = temp_.path() / "error_logs.jsonl";
  restrict_to_owner(missing);
  EXPECT_FALSE(fs::exists(missing)) << "restricting never creates";
}

}  // namespace
}  // namespace talvoro::common
