// Which folders may hold a socket only its user reaches: one the program creates is made 0700; an
// existing one is used only when it is the user's own and nobody else may change it, and is never
// changed (it may be shared, like /tmp).

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/unix_socket.hpp"
#include "support/child_process.hpp"
#include "support/file_modes.hpp"
#include "support/temp_dir.hpp"

namespace talvoro::framework {
namespace {

namespace fs = std::filesystem;

// The last two members have defaults, so most cases give four values and run with umask 0022 and
// without root.
struct FolderCase {
  std::string label;
  std::function<void(const fs::path& folder)> prepare;  // makes `folder` (or leaves it missing)
  std::optional<std::string> refusal;                   // a part of the error text; none: accepted
  mode_t mode_after;
  mode_t umask = 0022;
  bool needs_root = false;
};

// The mode is set by a separate `chmod` because the umask would cut bits from the one given at
// creation. It also sets the sticky bit of 01777 as asked.
void make_with_mode(const fs::path& folder, mode_t mode) {
  fs::create_directory(folder);
  ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
}

TEST(PrivateFolderTest, CreatesOnlyItsOwnAndRefusesAFolderOthersMayChange) {
  // Under umask 0277 a folder created with 0700 would come out as 0500, so that case passes only
  // if the mode is set again after creation. The 1777 case shows that the sticky bit does not make
  // up for write access by others.
  const std::vector<FolderCase> cases{
      {"missing", [](const fs::path&) {}, std::nullopt, 0700},
      {"missing, strict umask", [](const fs::path&) {}, std::nullopt, 0700, 0277},
      {"own 0700", [](const fs::path& f) { make_with_mode(f, 0700); }, std::nullopt, 0700},
      {"own 0755", [](const fs::path& f) { make_with_mode(f, 0755); }, std::nullopt, 0755},
      {"own 0711", [](const fs::path& f) { make_with_mode(f, 0711); }, std::nullopt, 0711},
      {"group-writable 0770", [](const fs::path& f) { make_with_mode(f, 0770); }, "is writable by other users", 0770},
      {"open 0777", [](const fs::path& f) { make_with_mode(f, 0777); }, "is writable by other users", 0777},
      {"shared like /tmp 1777", [](const fs::path& f) { make_with_mode(f, 01777); }, "is writable by other users",
       01777},
      {"another user's",
       [](const fs::path& f) {
         // Mode 0700 would be accepted from its own user, so the owner is the only ground for
         // refusal. Giving a folder away needs root, hence the last flag of this case.
         make_with_mode(f, 0700);
         ASSERT_EQ(::chown(f.c_str(), testing::kOrdinaryUser, testing::kOrdinaryUser), 0);
       },
       "belongs to another user", 0700, 0022, true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.label);
    if (test.needs_root && ::geteuid() != 0) {
      continue;
    }
    testing::TempDir dir;
    const fs::path folder = dir.path() / "sockets";
    // Set after the temporary folder exists, so that a strict umask does not spoil that one, and
    // before `prepare`, so that it covers the creation under test. It is destroyed before the
    // folder at the end of each round.
    const testing::ScopedUmask umask(test.umask);
    test.prepare(folder);
    const auto ensured = ensure_private_folder(folder);
    if (test.refusal) {
      ASSERT_FALSE(ensured.has_value());
      EXPECT_THAT(ensured.error(), ::testing::HasSubstr(*test.refusal));
      EXPECT_THAT(ensured.error(), ::testing::HasSubstr(folder.string()));
    } else {
      EXPECT_TRUE(ensured.has_value()) << ensured.error();
    }
    // Checked after refusals as well; in the "missing" cases it is the mode of the folder just
    // created.
    EXPECT_EQ(testing::file_mode(folder), test.mode_after) << "an existing folder is never changed";
  }
}

// The link leads to a folder that would be accepted by itself, the user's own with 0700, so the
// check must look at the link and not at what it points to.
TEST(PrivateFolderTest, RefusesWhatIsNoRealFolder) {
  testing::TempDir dir;
  const fs::path real = dir.path() / "real";
  fs::create_directory(real);
  ::chmod(real.c_str(), 0700);
  const fs::path link = dir.path() / "link";
  fs::create_directory_symlink(real, link);
  const fs::path file = dir.path() / "file";
  { std::ofstream(file) << "x"; }
  EXPECT_EQ(ensure_private_folder(link).error(), link.string() + " is not a folder");
  EXPECT_EQ(ensure_private_folder(file).error(), file.string() + " is not a folder");
}

// The refusal must come before anything is done to the folder: no socket file is left in it, and
// its mode, sticky bit included, stays as it was.
TEST(PrivateFolderTest, ASocketIsNotBoundInAFolderOthersMayChange) {
  testing::TempDir dir;
  const fs::path shared = dir.path() / "shared";
  make_with_mode(shared, 01777);
  EXPECT_FALSE(UnixListener::bind(shared / "x.sock").has_value());
  EXPECT_FALSE(fs::exists(shared / "x.sock"));
  EXPECT_EQ(testing::file_mode(shared), 01777u);
}

}  // namespace
}  // namespace talvoro::framework
