// Folders and files kept from other local users, whatever the umask, and tightened when an earlier run
// left them wider.

#include "common/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/file_modes.hpp"
#include "support/hidden_proc.hpp"
#include "support/system_call_filter.hpp"
#include "support/temp_dir.hpp"
#include "support/time_limit.hpp"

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
  ASSERT_TRUE(create_private_directory(PrivateFolder(folder)).has_value());
  EXPECT_EQ(file_mode(folder), 0700u);
  EXPECT_EQ(file_mode(folder.parent_path()), 0755u);
}

TEST_F(PrivateFilesTest, AnExistingFolderIsTightened) {
  const fs::path folder = temp_.path() / "dictavo";
  fs::create_directory(folder);
  ASSERT_EQ(file_mode(folder), 0755u);
  ASSERT_TRUE(create_private_directory(PrivateFolder(folder)).has_value());
  EXPECT_EQ(file_mode(folder), 0700u);
}

TEST_F(PrivateFilesTest, AFileInPlaceOfTheFolderIsAnError) {
  const fs::path folder = temp_.path() / "dictavo";
  std::ofstream(folder) << "not a folder";
  EXPECT_FALSE(create_private_directory(PrivateFolder(folder)).has_value());
  EXPECT_EQ(file_mode(folder), 0644u) << "a file in the way is left as it is";
}

TEST_F(PrivateFilesTest, FilesAreCreatedPrivateAndExistingOnesTightenedWithTheirContent) {
  const PrivateFolder folder(temp_.path());
  ASSERT_TRUE(open_private_file(folder, "app.db", O_RDWR | O_CREAT).has_value());
  EXPECT_EQ(file_mode(temp_.path() / "app.db"), 0600u);
  EXPECT_EQ(fs::file_size(temp_.path() / "app.db"), 0u);

  const fs::path old = temp_.path() / "perf_traces.jsonl";
  std::ofstream(old) << "{\"trace_id\":\"startup\"}\n";
  ASSERT_EQ(file_mode(old), 0644u);
  ASSERT_TRUE(restrict_to_owner(folder, "perf_traces.jsonl").has_value());
  EXPECT_EQ(file_mode(old), 0600u);
  std::ifstream in(old);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"trace_id\":\"startup\"}\n");

  EXPECT_TRUE(restrict_to_owner(folder, "error_logs.jsonl").has_value());
  EXPECT_FALSE(fs::exists(temp_.path() / "error_logs.jsonl")) << "restricting never creates";
}

TEST_F(PrivateFilesTest, APathGivenAsOneFolderIsTheUsersParentAndTheProgramsLastName) {
  EXPECT_EQ(PrivateFolder(fs::path("/home/u/.local/share/dictavo")),
            PrivateFolder("/home/u/.local/share", "dictavo"));
  EXPECT_EQ(PrivateFolder(fs::path("/home/u/dictavo/")), PrivateFolder("/home/u", "dictavo"));
  EXPECT_EQ(PrivateFolder("/home/u", "dictavo/telemetry").path(), fs::path("/home/u/dictavo/telemetry"));
}

// Whatever stands where a file of the program's should be, other than its own plain file: nothing is
// written through it, and no mode outside changes.
TEST_F(PrivateFilesTest, ALinkOrAnotherKindOfFileInPlaceOfAFileIsRefusedAndLeftAlone) {
  testing::TempDir outside_folder;
  const fs::path target = outside_folder.path() / "notes.txt";
  testing::write_file_with_mode(target, "the user's own notes\n", 0644);
  const testing::OutsideFile outside(target);
  const fs::path own = temp_.path() / "dictavo";
  fs::create_directory(own);
  const PrivateFolder folder(temp_.path(), "dictavo");

  struct Case {
    std::string label;
    std::function<void(const fs::path&)> plant;
    std::string reason;
  };
  const std::string link_reason = "refused: a link stands where the program keeps its own folder or file";
  const std::vector<Case> cases{
      {"a link to a file", [&](const fs::path& at) { fs::create_symlink(target, at); }, link_reason},
      {"a link to nothing yet", [&](const fs::path& at) { fs::create_symlink(outside_folder.path() / "new.txt", at); },
       link_reason},
      {"another name of a file", [&](const fs::path& at) { fs::create_hard_link(target, at); },
       "refused: the file has other names (hard links)"},
      {"a pipe", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); }, "refused: not a regular file"},
  };
  for (const Case& c : cases) {
    const fs::path at = own / "perf_traces.jsonl";
    c.plant(at);
    const auto opened = open_private_file(folder, "perf_traces.jsonl", O_WRONLY | O_APPEND | O_CREAT);
    ASSERT_FALSE(opened.has_value()) << c.label;
    EXPECT_TRUE(opened.error().refused) << c.label;
    EXPECT_EQ(opened.error().message, c.reason) << c.label;
    const auto restricted = restrict_to_owner(folder, "perf_traces.jsonl");
    ASSERT_FALSE(restricted.has_value()) << c.label;
    EXPECT_EQ(restricted.error().message, c.reason) << c.label;
    EXPECT_TRUE(outside.unchanged()) << c.label;
    EXPECT_FALSE(fs::exists(outside_folder.path() / "new.txt")) << c.label;
    fs::remove(at);
  }
}

// A link inside the program's folder is refused wherever it leads; one in place of the program's folder
// itself when it leads to a folder of another user's.
TEST_F(PrivateFilesTest, ALinkInPlaceOfAFolderOfTheProgramsIsRefusedAndLeftAlone) {
  struct Case {
    fs::path linked;
    bool another_users_target;
  };
  const std::vector<Case> cases{{"dictavo", true}, {fs::path("dictavo") / "telemetry", false},
                                {fs::path("dictavo") / "telemetry", true}};
  const PrivateFolder folder(temp_.path(), fs::path("dictavo") / "telemetry");
  bool another_users_left_out = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.linked.string() + (c.another_users_target ? ", to another user's folder" : ", to the user's"));
    if (c.another_users_target && ::geteuid() != 0) {
      another_users_left_out = true;
      continue;
    }
    testing::TempDir outside_folder;
    fs::permissions(outside_folder.path(), fs::perms(0755));
    testing::write_file_with_mode(outside_folder.path() / "perf_traces.jsonl", "kept\n", 0644);
    if (c.another_users_target) {
      ASSERT_EQ(::chown(outside_folder.path().c_str(), testing::kOrdinaryUser, testing::kOrdinaryUser), 0);
    }
    const testing::OutsideFile outside(outside_folder.path());
    const testing::OutsideFile outside_file(outside_folder.path() / "perf_traces.jsonl");
    fs::remove_all(temp_.path() / "dictavo");
    fs::create_directories((temp_.path() / c.linked).parent_path());
    fs::create_directory_symlink(outside_folder.path(), temp_.path() / c.linked);

    const auto created = create_private_directory(folder);
    ASSERT_FALSE(created.has_value());
    EXPECT_TRUE(created.error().refused);
    EXPECT_EQ(created.error().message, "refused: a link stands where the program keeps its own folder or file");
    const auto opened = open_private_file(folder, "perf_traces.jsonl", O_WRONLY | O_APPEND | O_CREAT);
    ASSERT_FALSE(opened.has_value());
    EXPECT_TRUE(opened.error().refused);
    EXPECT_FALSE(restrict_to_owner(folder, "perf_traces.jsonl").has_value());
    EXPECT_FALSE(resolved_path(folder).has_value());
    EXPECT_TRUE(outside.unchanged());
    EXPECT_TRUE(outside_file.unchanged());
  }
  if (another_users_left_out) {
    GTEST_SKIP() << "links to another user's folder not checked: a folder of another user's needs root to make";
  }
}

// Whatever is not a folder where one of the program's folders stands, and a folder where one of its files
// stands, is refused as a link is: the caller uses nothing there by other means.
TEST_F(PrivateFilesTest, AFileOfAnotherKindInPlaceOfAFolderOrAFileIsRefused) {
  struct Case {
    std::string label;
    fs::path planted;  // below the temporary folder
    std::function<void(const fs::path&)> plant;
    std::string reason;
  };
  const auto plain_file = [](const fs::path& at) { std::ofstream(at) << "kept"; };
  const auto pipe = [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); };
  const auto folder_in_place = [](const fs::path& at) { fs::create_directory(at); };
  const std::vector<Case> cases{
      {"a file for the first folder", "dictavo", plain_file, "refused: not a folder"},
      {"a pipe for the first folder", "dictavo", pipe, "refused: not a folder"},
      {"a file for the folder inside", fs::path("dictavo") / "telemetry", plain_file, "refused: not a folder"},
      {"a pipe for the folder inside", fs::path("dictavo") / "telemetry", pipe, "refused: not a folder"},
      {"a folder for the file", fs::path("dictavo") / "telemetry" / "perf_traces.jsonl", folder_in_place,
       "refused: not a regular file"},
  };
  const PrivateFolder folder(temp_.path(), fs::path("dictavo") / "telemetry");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(temp_.path() / "dictavo");
    fs::create_directories((temp_.path() / c.planted).parent_path());
    c.plant(temp_.path() / c.planted);
    const bool is_file = c.planted.filename() == "perf_traces.jsonl";

    const auto created = create_private_directory(folder);
    if (!is_file) {
      ASSERT_FALSE(created.has_value());
      EXPECT_TRUE(created.error().refused);
      EXPECT_EQ(created.error().message, c.reason);
    }
    for (const int flags : {O_WRONLY | O_APPEND | O_CREAT, O_RDONLY | O_CREAT}) {
      const auto opened = open_private_file(folder, "perf_traces.jsonl", flags);
      ASSERT_FALSE(opened.has_value());
      EXPECT_TRUE(opened.error().refused);
      EXPECT_EQ(opened.error().message, c.reason);
    }
    const auto restricted = restrict_to_owner(folder, "perf_traces.jsonl");
    ASSERT_FALSE(restricted.has_value());
    EXPECT_TRUE(restricted.error().refused);
    EXPECT_EQ(restricted.error().message, c.reason);
    EXPECT_EQ(fs::status(temp_.path() / c.planted).type(),
              is_file ? fs::file_type::directory : (c.label.starts_with("a pipe") ? fs::file_type::fifo
                                                                                  : fs::file_type::regular));
  }
}

// The name handed to code that opens by name is the folder that was checked: a link changed between the
// checks and the resolution (here a link of the user's own, swapped for another of theirs) is refused,
// and so is a folder swapped for a link to itself (the last or one in the middle), which the name then
// only reaches through the link.
TEST_F(PrivateFilesTest, ANameThatNoLongerLeadsToTheCheckedFolderIsRefused) {
  testing::TempDir disk;
  struct Case {
    std::string label;
    fs::path inside;  // the folder's names after "dictavo"
    std::function<void()> swap;
  };
  const fs::path link = temp_.path() / "dictavo";
  const auto relink = [&](const fs::path& target) {
    fs::remove(link);
    fs::create_directory_symlink(target, link);
  };
  const std::vector<Case> cases{
      {"the first folder's link", "", [&] { relink(disk.path() / "second"); }},
      {"the first folder's link, with a folder inside", "telemetry", [&] { relink(disk.path() / "second"); }},
      {"the folder inside for a link to itself", "telemetry",
       [&] {
         fs::rename(disk.path() / "first" / "telemetry", disk.path() / "first" / "moved");
         fs::create_directory_symlink(disk.path() / "first" / "moved", disk.path() / "first" / "telemetry");
       }},
      {"a folder in the middle for a link to itself", fs::path("telemetry") / "inner",
       [&] {
         fs::rename(disk.path() / "first" / "telemetry", disk.path() / "first" / "moved");
         fs::create_directory_symlink(disk.path() / "first" / "moved", disk.path() / "first" / "telemetry");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(disk.path() / "first");
    fs::remove_all(disk.path() / "second");
    fs::create_directories(disk.path() / "first" / "telemetry" / "inner");
    fs::create_directories(disk.path() / "second" / "telemetry");
    relink(disk.path() / "first");
    const PrivateFolder folder(temp_.path(), fs::path("dictavo") / c.inside);
    const fs::path first = fs::canonical(disk.path() / "first");
    const fs::path checked_path = c.inside.empty() ? first : first / c.inside;
    const Descriptor checked(::open(checked_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(checked.valid());

    const auto before = resolved_path(checked.get(), folder);
    ASSERT_TRUE(before.has_value()) << before.error().message;
    EXPECT_EQ(*before, checked_path);
    c.swap();
    const auto after = resolved_path(checked.get(), folder);
    ASSERT_FALSE(after.has_value()) << *after;
    EXPECT_TRUE(after.error().refused);
    EXPECT_EQ(after.error().message,
              "refused: the folder's name no longer leads to the folder that was checked (a link changed meanwhile)");
  }
}

// Where /proc is hidden (some sandboxes and containers), a folder its owner may read is still made
// private, through a descriptor open for reading; so are the files.
TEST_F(PrivateFilesTest, WithProcHiddenAnExistingFolderAndItsFilesAreStillTightened) {
  const fs::path own = temp_.path() / "dictavo";
  fs::create_directories(own / "telemetry");
  fs::permissions(own, fs::perms(0755));
  fs::permissions(own / "telemetry", fs::perms(0755));
  testing::write_file_with_mode(own / "telemetry" / "perf_traces.jsonl", "kept\n", 0644);
  const auto run = testing::run_with_proc_hidden(std::chrono::seconds(20), [&]() -> std::string {
    const PrivateFolder telemetry(temp_.path(), fs::path("dictavo") / "telemetry");
    if (auto created = create_private_directory(telemetry); !created) {
      return created.error().message;
    }
    if (auto restricted = restrict_to_owner(telemetry, "perf_traces.jsonl"); !restricted) {
      return restricted.error().message;
    }
    return "tightened";
  });
  if (!run) {
    GTEST_SKIP() << run.error();
  }
  ASSERT_EQ(run->outcome, testing::ChildRun::Outcome::Finished) << testing::describe(run->outcome);
  EXPECT_EQ(run->result, "tightened");
  EXPECT_EQ(file_mode(own), 0700u);
  EXPECT_EQ(file_mode(own / "telemetry"), 0700u);
  EXPECT_EQ(file_mode(own / "telemetry" / "perf_traces.jsonl"), 0600u);
}

// A folder its owner left without read permission can only be repaired through /proc: with /proc hidden
// that is said, not passed over as done. One left readable but not searchable is repaired. Root reads
// any folder, so the repair runs as an ordinary user.
TEST_F(PrivateFilesTest, WithProcHiddenAFolderItsOwnerMayNotReadIsReportedAsNotMadePrivate) {
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(temp_.path().c_str(), testing::kOrdinaryUser, testing::kOrdinaryUser), 0);
  }
  const fs::path own = temp_.path() / "dictavo";
  // The folder that could not be made private is named, not the folder asked for below it.
  const std::string not_made_private = fmt::format(
      "the mode of `{}` could not be made the owner's only: its owner may not read it, and /proc/self/fd, "
      "through which the mode of such a folder is changed, is not available",
      own.string());
  for (const mode_t mode : {0000, 0100, 0300, 0600}) {
    SCOPED_TRACE(fmt::format("{:04o}", mode));
    fs::remove_all(own);  // as the test's user: a folder left unreadable cannot be emptied by its owner
    const auto run = testing::run_with_proc_hidden(std::chrono::seconds(20), [&]() -> std::string {
      if (::setgid(testing::kOrdinaryUser) != 0 || ::setuid(testing::kOrdinaryUser) != 0) {
        return "could not become an ordinary user";
      }
      fs::create_directory(own);
      fs::permissions(own, static_cast<fs::perms>(mode));
      const auto created = create_private_directory(PrivateFolder(temp_.path(), fs::path("dictavo") / "telemetry"));
      const std::string outcome = created ? "made private"
                                          : fmt::format("{}{}", created.error().refused ? "refused: " : "",
                                                        created.error().message);
      return fmt::format("{:o} {}", file_mode(own), outcome);
    });
    if (!run) {
      GTEST_SKIP() << run.error();
    }
    ASSERT_EQ(run->outcome, testing::ChildRun::Outcome::Finished) << testing::describe(run->outcome);
    EXPECT_EQ(run->result, mode == 0600 ? "700 made private" : fmt::format("{:o} {}", mode, not_made_private));
  }
}

// The user moved the program's folder to another disk and linked it back: the folder the link leads to
// is used and kept private, and what is inside it still follows no link.
TEST_F(PrivateFilesTest, ALinkInPlaceOfTheProgramsFolderToAFolderOfTheUsersIsFollowed) {
  testing::TempDir disk;
  const fs::path moved = disk.path() / "dictavo";
  fs::create_directory(moved);
  fs::permissions(moved, fs::perms(0755));
  fs::create_directory_symlink(moved, temp_.path() / "dictavo");
  const PrivateFolder telemetry(temp_.path(), fs::path("dictavo") / "telemetry");

  ASSERT_TRUE(create_private_directory(telemetry).has_value());
  EXPECT_EQ(file_mode(moved), 0700u);
  EXPECT_EQ(file_mode(moved / "telemetry"), 0700u);
  ASSERT_TRUE(open_private_file(telemetry, "perf_traces.jsonl", O_WRONLY | O_CREAT).has_value());
  EXPECT_EQ(file_mode(moved / "telemetry" / "perf_traces.jsonl"), 0600u);
  ASSERT_TRUE(open_private_file(PrivateFolder(temp_.path(), "dictavo"), "app.db", O_RDWR | O_CREAT).has_value());
  EXPECT_TRUE(fs::is_regular_file(moved / "app.db"));
  const auto resolved = resolved_path(telemetry);
  ASSERT_TRUE(resolved.has_value()) << resolved.error().message;
  EXPECT_EQ(*resolved, fs::canonical(moved) / "telemetry");

  testing::TempDir elsewhere;
  fs::create_symlink(elsewhere.path() / "notes.txt", moved / "telemetry" / "error_logs.jsonl");
  const auto through = open_private_file(telemetry, "error_logs.jsonl", O_WRONLY | O_CREAT);
  ASSERT_FALSE(through.has_value());
  EXPECT_TRUE(through.error().refused);
  EXPECT_FALSE(fs::exists(elsewhere.path() / "notes.txt"));
}

// A link that leads to no folder (a file, or nothing: a disk not mounted) is refused, and nothing is
// created where it leads.
TEST_F(PrivateFilesTest, ALinkInPlaceOfTheProgramsFolderToNoFolderIsRefused) {
  testing::TempDir elsewhere;
  testing::write_file_with_mode(elsewhere.path() / "file", "kept\n", 0644);
  const testing::OutsideFile outside(elsewhere.path());
  for (const fs::path& target : {elsewhere.path() / "file", elsewhere.path() / "missing"}) {
    fs::remove(temp_.path() / "dictavo");
    fs::create_symlink(target, temp_.path() / "dictavo");
    const auto created = create_private_directory(PrivateFolder(temp_.path(), "dictavo"));
    ASSERT_FALSE(created.has_value()) << target;
    EXPECT_TRUE(created.error().refused) << target;
    EXPECT_TRUE(outside.unchanged()) << target;
  }
}

// On a file system that keeps no modes, a change of mode is refused, or answered done and not made (vfat
// mounted `quiet`, say): either way a folder or file left open to others, or to its group only, is not
// taken for private, and the failure names it. Its mode is what it was.
TEST_F(PrivateFilesTest, AModeTheFileSystemDoesNotChangeIsReportedAsNotMadePrivate) {
  struct Answer {
    std::string label;
    int error;  // to every change of mode
    mode_t folder_mode = 0755;  // of the one left open
    mode_t file_mode = 0644;
  };
  struct Left {
    std::string label;
    fs::path open;  // below the test's folder
  };
  const std::vector<Answer> answers{{"refused", EPERM},
                                    {"answered done, not made", 0},
                                    {"answered done, not made, open to the group", 0, 0750, 0640}};
  const std::vector<Left> lefts{{"the program's folder", "dictavo"},
                                {"a folder below it", "dictavo/telemetry"},
                                {"a file", "dictavo/telemetry/perf_traces.jsonl"}};
  for (const Answer& answer : answers) {
    for (const Left& left : lefts) {
      SCOPED_TRACE(answer.label + ": " + left.label);
      const fs::path own = temp_.path() / "dictavo";
      fs::remove_all(own);
      fs::create_directories(own / "telemetry");
      testing::write_file_with_mode(own / "telemetry" / "perf_traces.jsonl", "kept\n", 0600);
      fs::permissions(own / "telemetry", fs::perms(0700));
      fs::permissions(own, fs::perms(0700));
      const fs::path open = temp_.path() / left.open;
      fs::permissions(open, fs::perms(fs::is_directory(open) ? answer.folder_mode : answer.file_mode));
      const testing::OutsideFile before(open);

      const auto run = testing::run_in_child_within(std::chrono::seconds(20), [&]() -> std::string {
        if (!testing::answer_system_calls_with(answer.error, {SYS_chmod, SYS_fchmod, SYS_fchmodat})) {
          return "no system call filter";
        }
        const PrivateFolder telemetry(temp_.path(), fs::path("dictavo") / "telemetry");
        if (auto created = create_private_directory(telemetry); !created) {
          return created.error().message;
        }
        if (auto opened = open_private_file(telemetry, "perf_traces.jsonl", O_WRONLY | O_APPEND); !opened) {
          return opened.error().message;
        }
        return "made private";
      });
      ASSERT_EQ(run.outcome, testing::ChildRun::Outcome::Finished) << testing::describe(run.outcome);
      EXPECT_EQ(run.result, fmt::format("the mode of `{}` could not be made the owner's only: {}", open.string(),
                                        std::strerror(EPERM)));
      EXPECT_TRUE(before.unchanged());
    }
  }
}

// A folder its owner left without read or search permission is the owner's to repair. Root reads and
// searches any folder, so the repair runs as an ordinary user.
TEST_F(PrivateFilesTest, AFolderLeftWithoutReadOrSearchPermissionIsRepaired) {
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(temp_.path().c_str(), testing::kOrdinaryUser, testing::kOrdinaryUser), 0);
  }
  for (const mode_t mode : {0000, 0100, 0300, 0600}) {
    SCOPED_TRACE(fmt::format("{:04o}", mode));
    const fs::path own = temp_.path() / "dictavo";
    const auto run = testing::run_in_child_within(std::chrono::seconds(20), [&]() -> std::string {
      if (::geteuid() == 0 && (::setgid(testing::kOrdinaryUser) != 0 || ::setuid(testing::kOrdinaryUser) != 0)) {
        return "could not become an ordinary user";
      }
      fs::remove_all(own);
      fs::create_directories(own / "telemetry");
      testing::write_file_with_mode(own / "telemetry" / "perf_traces.jsonl", "kept\n", 0600);
      fs::permissions(own / "telemetry", static_cast<fs::perms>(mode));
      fs::permissions(own, static_cast<fs::perms>(mode));
      const PrivateFolder telemetry(temp_.path(), fs::path("dictavo") / "telemetry");
      if (auto created = create_private_directory(telemetry); !created) {
        return created.error().message;
      }
      if (auto opened = open_private_file(telemetry, "perf_traces.jsonl", O_WRONLY | O_APPEND); !opened) {
        return opened.error().message;
      }
      return fmt::format("{:o} {:o}", file_mode(own), file_mode(own / "telemetry"));
    });
    ASSERT_EQ(run.outcome, testing::ChildRun::Outcome::Finished) << testing::describe(run.outcome);
    EXPECT_EQ(run.result, "700 700");
  }
}

// The data folder and what leads to it are the user's: a link there is the user's own arrangement.
TEST_F(PrivateFilesTest, ALinkAboveTheProgramsFoldersIsFollowed) {
  testing::TempDir elsewhere;
  fs::create_directory_symlink(elsewhere.path(), temp_.path() / "share");
  const PrivateFolder folder(temp_.path() / "share", "dictavo");
  ASSERT_TRUE(create_private_directory(folder).has_value());
  ASSERT_TRUE(open_private_file(folder, "app.db", O_RDWR | O_CREAT).has_value());
  EXPECT_EQ(file_mode(elsewhere.path() / "dictavo"), 0700u);
  EXPECT_EQ(file_mode(elsewhere.path() / "dictavo" / "app.db"), 0600u);
}

}  // namespace
}  // namespace talvoro::common
