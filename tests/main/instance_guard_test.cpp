// The built `talvoro` without a runtime folder, where its one-instance guard cannot be set up in the data
// folder: the launch runs without the guard (degraded where the data folder is out of its reach too),
// its log names the cause, and SIGTERM ends it with 0.

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "built_programs.hpp"
#include "support/child_process.hpp"
#include "support/instance_guard_lines.hpp"
#include "support/temp_dir.hpp"
#include "support/test_names.hpp"

namespace talvoro::testing {
namespace {

// A home that keeps the guard from being set up, and what the launch's log gives as the cause.
struct GuardlessHome {
  std::filesystem::path home;
  std::string cause;
  std::optional<std::filesystem::path> untouched{};  // a folder the launch must leave empty
  bool as_ordinary_user = false;  // where root's access bypass would hide the fault
};

struct GuardSetUpFailure {
  const char* label;
  bool needs_root;
  std::function<GuardlessHome(const std::filesystem::path& dir)> arrange;
};

void PrintTo(const GuardSetUpFailure& failure, std::ostream* out) { *out << failure.label; }

std::filesystem::path instance_folder_in(const std::filesystem::path& home) {
  return home / ".local" / "share" / "com.quenmarlow.cn";
}

std::filesystem::path made_private(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  return folder;
}

const GuardSetUpFailure kGuardSetUpFailures[] = {
    {"data folder that cannot be written", false,
     [](const std::filesystem::path& home) {
       const auto data = home / ".local" / "share";
       std::filesystem::create_directories(data);
       if (::geteuid() == 0) {
         for (const auto& folder : {home, home / ".local", data}) {
           EXPECT_EQ(::chown(folder.c_str(), kOrdinaryUser, kOrdinaryUser), 0);
         }
       }
       std::filesystem::permissions(data, std::filesystem::perms(0500));
       return GuardlessHome{home, "create " + instance_folder_in(home).string() + ": Permission denied",
                            std::nullopt, true};
     }},
    {"lock that cannot be taken", false,
     [](const std::filesystem::path& home) {
       const auto lock = made_private(instance_folder_in(home)) / "single-instance.sock.lock";
       std::filesystem::create_directory(lock);
       return GuardlessHome{home, "open " + lock.string() + ": Is a directory"};
     }},
    {"socket folder of another user", true,
     [](const std::filesystem::path& home) {
       const auto folder = made_private(instance_folder_in(home));
       EXPECT_EQ(::chown(folder.c_str(), kOrdinaryUser, kOrdinaryUser), 0);
       return GuardlessHome{home, folder.string() + " belongs to another user", folder};
     }},
    {"socket folder that is a link", false,
     [](const std::filesystem::path& home) {
       const auto elsewhere = made_private(home / "elsewhere");
       const auto folder = instance_folder_in(home);
       std::filesystem::create_directories(folder.parent_path());
       std::filesystem::create_directory_symlink(elsewhere, folder);
       return GuardlessHome{home, folder.string() + " is not a folder", elsewhere};
     }},
    // The socket's folder still fits in a path; its lock file does not.
    {"home of 4040 bytes", false,
     [](const std::filesystem::path& dir) {
       const auto home = make_deep_folder(dir, 4040);
       return GuardlessHome{home, "open " + (instance_folder_in(home) / "single-instance.sock.lock").string() +
                                      ": File name too long"};
     }},
    // Not even the data folder fits: the database and telemetry are out of reach too.
    {"home of 4600 bytes", false,
     [](const std::filesystem::path& dir) {
       const auto home = make_deep_folder(dir, 4600);
       return GuardlessHome{home, "create " + (home / ".local" / "share").string() + ": File name too long"};
     }},
};

class GuardlessLaunch : public ::testing::TestWithParam<GuardSetUpFailure> {};

TEST_P(GuardlessLaunch, RunsNamesTheCauseAndEndsWithZeroOnSigterm) {
  if (GetParam().needs_root && ::geteuid() != 0) {
    GTEST_SKIP() << "a folder of another uid needs root";
  }
  const TempDir dir;
  const GuardlessHome arranged = GetParam().arrange(dir.path());
  const Command command = arranged.as_ordinary_user ? as_ordinary_user(kExecutable) : Command{kExecutable, {}};
  RunningProgram talvoro(command.program, command.arguments, {"HOME=" + arranged.home.string()});
  ASSERT_TRUE(talvoro.wait_for_line(std::string(kSetupDone))) << talvoro.output();
  const auto outcome = talvoro.stop_within(SIGTERM, std::chrono::seconds(20));
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
  EXPECT_THAT(outcome.output, ::testing::HasSubstr(unguarded_launch_line(arranged.cause) + "\n"));
  if (arranged.untouched) {
    EXPECT_TRUE(std::filesystem::is_empty(*arranged.untouched)) << "no socket or lock is made there";
  }
}

INSTANTIATE_TEST_SUITE_P(Causes, GuardlessLaunch, ::testing::ValuesIn(kGuardSetUpFailures),
                         [](const ::testing::TestParamInfo<GuardSetUpFailure>& info) {
                           return test_name_from_label(info.param.label);
                         });

}  // namespace
}  // namespace talvoro::testing
