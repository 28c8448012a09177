// The built `talvoro` without a runtime folder, where its one-instance guard cannot be set up in the data
// folder: the launch runs without the guard (degraded where the data folder is out of its reach too),
// its log names the cause, and SIGTERM ends it with 0. Where only the guard's lock is out of reach, a
// second launch still hands over to the running instance. A launch to an instance that takes nothing
// (stopped, or reading no line) ends within the line deadline with status 101, and one whose arguments
// are more than a hand-over carries ends so at once, naming the limit.

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "built_programs.hpp"
#include "framework/plugins/single_instance.hpp"
#include "support/child_process.hpp"
#include "support/instance_guard.hpp"
#include "support/temp_dir.hpp"
#include "support/test_names.hpp"
#include "support/unix_client.hpp"

namespace talvoro::testing {
namespace {

// A home that keeps the guard from being set up, and what the launch's log gives as the cause.
struct GuardlessHome {
  std::filesystem::path home;
  std::string cause;
  std::optional<std::filesystem::path> untouched{};  // a folder the launch must leave empty
  bool as_ordinary_user = false;  // where root's access bypass would hide the fault
  std::optional<framework::FileLock> held{};  // the guard's lock, when another process holds it meanwhile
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
    // No instance answers either, so the launch runs once its wait for the lock is over.
    {"lock held by another process", false,
     [](const std::filesystem::path& home) {
       const auto lock = made_private(instance_folder_in(home)) / "single-instance.sock.lock";
       return GuardlessHome{home, "lock " + lock.string() + ": still held by another process", std::nullopt, false,
                            hold_instance_lock(lock)};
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

class HandOverWithoutTheLock : public ::testing::TestWithParam<LockOutOfReach> {};

// Connecting needs no lock: with the guard's lock out of reach, a second launch still hands its link to
// the running instance and ends with 0, rather than run a second copy beside it on the same database.
TEST_P(HandOverWithoutTheLock, ASecondLaunchHandsItsLinkToTheRunningInstance) {
  const TempDir home;
  const std::vector<std::string> environment{"HOME=" + home.path().string()};
  RunningProgram instance(kExecutable, {}, environment);
  ASSERT_TRUE(instance.wait_for_line(std::string(kSetupDone))) << instance.output();
  const auto out_of_reach = GetParam().arrange(instance_folder_in(home.path()) / "single-instance.sock.lock");

  RunningProgram second(kExecutable, {"talvoro://auth-callback?code=ab12&state=9"}, environment);
  const auto handed_over = second.wait_within(std::chrono::seconds(20));
  EXPECT_EQ(handed_over.exit_code, 0) << handed_over.output;
  EXPECT_THAT(handed_over.output, ::testing::Not(::testing::HasSubstr(std::string(kSetupDone))))
      << "no second copy ran";
  EXPECT_THAT(handed_over.output, ::testing::Not(::testing::HasSubstr("without the one-instance guard")));
  ASSERT_TRUE(instance.wait_for_line("[single-instance] 第二实例尝试启动已拦截，唤起本实例主窗")) << instance.output();
  EXPECT_THAT(instance.output(), ::testing::HasSubstr("[deep-link] 收到 OAuth 回跳（payload 不记录）\n"))
      << "the link reached the instance";

  const auto outcome = instance.stop_within(SIGTERM, std::chrono::seconds(20));
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
}

INSTANTIATE_TEST_SUITE_P(Locks, HandOverWithoutTheLock, ::testing::ValuesIn(locks_out_of_reach()),
                         [](const ::testing::TestParamInfo<LockOutOfReach>& info) {
                           return test_name_from_label(info.param.label);
                         });

// The program's line deadline, which nothing shortens, and the longest a launch to an instance that takes
// nothing may run from its own look for that instance: the deadline, and the margin its end needs under
// a sanitizer on a loaded machine, well short of a second deadline. A launch that never ends is waited
// for no longer than its limit, which leaves room for many starting at once under a sanitizer.
constexpr auto kLineDeadline = std::chrono::seconds(5);
constexpr auto kLookBound = kLineDeadline + std::chrono::seconds(3);
constexpr auto kLaunchLimit = std::chrono::seconds(60);

// How a launch ended, and how long after it began to look for the running instance.
struct LaunchEnd {
  ProcessOutcome outcome;
  std::optional<std::chrono::steady_clock::duration> after_its_look;  // none when it was not seen looking
};

// Launches of the built program with these argument lists to the instance whose guard's lock is `lock`,
// started at once and each waited for on a thread of its own.
std::vector<LaunchEnd> launch_at_once(const std::vector<std::vector<std::string>>& argument_lists,
                                      const std::vector<std::string>& environment, const std::filesystem::path& lock) {
  std::vector<std::unique_ptr<RunningProgram>> launches;
  std::vector<pid_t> pids;
  for (const auto& arguments : argument_lists) {
    launches.push_back(std::make_unique<RunningProgram>(kExecutable, arguments, environment));
    pids.push_back(launches.back()->pid());
  }
  InstanceLooks looks(pids, lock);
  std::vector<LaunchEnd> ends(launches.size());
  std::vector<std::jthread> waiting;
  for (std::size_t i = 0; i < launches.size(); ++i) {
    waiting.emplace_back([&looks, &launch = *launches[i], &end = ends[i], pid = pids[i]] {
      end.outcome = launch.wait_within(kLaunchLimit);
      const auto ended = std::chrono::steady_clock::now();
      if (const auto looked = looks.of(pid)) {
        end.after_its_look = ended - *looked;
      }
    });
  }
  waiting.clear();
  return ends;
}

// The launch ended by itself within the bound from its own look for the instance.
void expect_ended_within_the_bound_of_its_look(const LaunchEnd& end) {
  EXPECT_FALSE(end.outcome.timed_out) << "still running after " << kLaunchLimit.count() << " s:\n"
                                      << end.outcome.output;
  ASSERT_TRUE(end.after_its_look.has_value()) << "not seen looking for the instance";
  EXPECT_LE(*end.after_its_look, kLookBound)
      << std::chrono::duration_cast<std::chrono::milliseconds>(*end.after_its_look).count()
      << " ms after its look; " << end.outcome.output;
}

constexpr std::string_view kHandOverFailed = "hand-over to the running instance failed: ";

// What a launch that ended with status 101 says it waited for, from its hand-over line.
std::string waited_for(const ProcessOutcome& outcome) {
  EXPECT_EQ(outcome.exit_code, 101) << outcome.output;
  const auto at = outcome.output.find(kHandOverFailed);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no hand-over line:\n" << outcome.output;
    return {};
  }
  const auto from = at + kHandOverFailed.size();
  return outcome.output.substr(from, outcome.output.find('\n', from) - from);
}

const std::filesystem::path kSocketName = "single-instance.sock";
const std::filesystem::path kLockName = "single-instance.sock.lock";

// Twenty launches at once to an instance stopped with SIGSTOP: more than its socket's queue holds (its
// backlog and one more), so some wait in their connect and the others for an answer. Each ends within
// the line deadline from its own look for the instance, with the hand-over failed.
TEST(UnresponsiveInstanceTest, EachOfTwentyLaunchesToAStoppedInstanceEndsWithinTheLineDeadline) {
  const TempDir home;
  const std::vector<std::string> environment{"HOME=" + home.path().string()};
  RunningProgram instance(kExecutable, {}, environment);
  ASSERT_TRUE(instance.wait_for_line(std::string(kSetupDone))) << instance.output();
  instance.send_signal(SIGSTOP);

  const auto ends = launch_at_once(std::vector<std::vector<std::string>>(20), environment,
                                   instance_folder_in(home.path()) / kLockName);
  const std::string connect_timed_out =
      "connect " + (instance_folder_in(home.path()) / kSocketName).string() + ": timed out";
  int waited_in_connect = 0;
  for (std::size_t i = 0; i < ends.size(); ++i) {
    SCOPED_TRACE("launch " + std::to_string(i));
    expect_ended_within_the_bound_of_its_look(ends[i]);
    const std::string waited = waited_for(ends[i].outcome);
    EXPECT_THAT(waited, ::testing::AnyOf(connect_timed_out, "timed out"));
    waited_in_connect += waited == connect_timed_out ? 1 : 0;
  }
  EXPECT_GT(waited_in_connect, 0) << "the queue was full for some launches";

  instance.send_signal(SIGCONT);
  const auto outcome = instance.stop_within(SIGTERM, std::chrono::seconds(20));
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
}

// An instance that takes the connection and reads nothing, and a launch with 400 KB of arguments (many
// files opened at once), more than the socket's buffer holds: the launch ends within the line deadline,
// its hand-over failed in the write.
TEST(UnresponsiveInstanceTest, ALongLaunchToAnInstanceThatReadsNothingEndsWithinTheLineDeadline) {
  const TempDir home;
  const auto folder = made_private(instance_folder_in(home.path()));
  const ListenerOfAnotherUser reads_nothing(::geteuid(), ::getegid(), folder / kSocketName, std::nullopt);
  std::vector<std::string> files;
  for (int i = 0; i < 2000; ++i) {
    files.push_back((home.path() / "Documents" / ("scan-" + std::to_string(i) + "-" + std::string(200, 'x') + ".pdf"))
                        .string());
  }
  const auto ends = launch_at_once({files}, {"HOME=" + home.path().string()}, folder / kLockName);
  expect_ended_within_the_bound_of_its_look(ends.front());
  EXPECT_EQ(waited_for(ends.front().outcome), "write: timed out");
}

// A launch whose arguments make a line longer than the running instance reads (many long paths at
// once): it ends with 101, saying so with the limit, and sends nothing. A longer line that another
// process sends anyway is dropped by the instance, which logs that it did without the line's content.
TEST(HandOverLineLimitTest, ArgumentsOverTheLimitAreRefusedByTheLaunchAndTheInstanceLogsALongerLine) {
  const std::size_t limit = framework::SingleInstance::Options{}.line_limit;
  const TempDir home;
  const std::vector<std::string> environment{"HOME=" + home.path().string()};
  RunningProgram instance(kExecutable, {}, environment);
  ASSERT_TRUE(instance.wait_for_line(std::string(kSetupDone))) << instance.output();

  std::vector<std::string> files;
  for (std::size_t bytes = 0; bytes <= limit; bytes += 1000) {
    files.push_back((home.path() / ("scan-" + std::to_string(files.size()) + "-" + std::string(960, 'x') + ".pdf"))
                        .string());
  }
  const auto launch = run_program(kExecutable, environment, std::nullopt, std::nullopt, files);
  EXPECT_EQ(launch.exit_code, 101) << launch.output;
  EXPECT_THAT(launch.output, ::testing::HasSubstr("hand-over to the running instance failed: the arguments are "
                                                  "longer than a hand-over may carry ("));
  EXPECT_THAT(launch.output,
              ::testing::HasSubstr(" bytes with the working folder, at most " + std::to_string(limit) + ")\n"));

  const std::string dropped = "[single-instance] ⚠ hand-over dropped: a line is at most " + std::to_string(limit) +
                              " bytes; this one is longer";
  {
    RawUnixClient peer(instance_folder_in(home.path()) / kSocketName);
    (void)peer.send("{\"args\":[\"talvoro://auth-callback?code=f00dfeedcafe0007\"],\"cwd\":\"" +
                    std::string(limit, '/') + "\"}\n");
  }
  ASSERT_TRUE(instance.wait_for_line(dropped)) << instance.output();
  const auto outcome = instance.stop_within(SIGTERM, std::chrono::seconds(20));
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
  EXPECT_EQ(count_lines(outcome.output, "hand-over dropped"), 1u) << "the launch sent nothing\n" << outcome.output;
  EXPECT_THAT(outcome.output, ::testing::Not(::testing::HasSubstr("f00dfeedcafe0007"))) << "no content is logged";
}

}  // namespace
}  // namespace talvoro::testing
