// The built `talvoro` started again and again while another process of the user's swaps the program's
// folder `dictavo` for a link to a folder of another user's and back: whatever moment a start meets,
// nothing is made in that folder, and each start either has its database or says why not.

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "built_programs.hpp"
#include "support/child_process.hpp"
#include "support/file_modes.hpp"
#include "support/temp_dir.hpp"

namespace talvoro::testing {
namespace {

constexpr std::string_view kLoopStarted = "[runtime] command loop started";
constexpr std::string_view kOpened = "[database] SQLite 已打开: ";
constexpr std::string_view kNotCreated = "[bootstrap] ⚠ DatabaseManager 创建失败: ";
constexpr std::string_view kDegraded = "[bootstrap] ⚠ 数据库初始化失败，使用降级模式运行";
constexpr int kStarts = 300;

// What a start said about its database: "opened", the reason it gave for having none, or what is
// missing from its log.
std::string database_outcome(const std::string& output) {
  std::istringstream lines(output);
  bool opened = false;
  bool degraded = false;
  std::string reason;
  for (std::string line; std::getline(lines, line);) {
    opened = opened || line.starts_with(kOpened);
    degraded = degraded || line == kDegraded;
    if (line.starts_with(kNotCreated)) {
      reason = line.substr(kNotCreated.size());
    }
  }
  if (!degraded) {
    return opened ? "opened" : "neither opened nor degraded";
  }
  return reason.empty() ? "degraded without a reason" : reason;
}

TEST(DatabaseFolderSwapTest, AProgramFolderSwappedForAnotherUsersFolderDuringStartsGetsNothingThere) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "a folder of another user's needs root to make";
  }
  const TempDir home;
  const TempDir outside;
  std::filesystem::permissions(outside.path(), std::filesystem::perms(0755));
  ASSERT_EQ(::chown(outside.path().c_str(), kOrdinaryUser, kOrdinaryUser), 0);
  const OutsideFile target(outside.path());
  const auto data = home.path() / ".local" / "share";
  const auto folder = data / "dictavo";
  const auto link = data / "dictavo-swapped";
  std::filesystem::create_directories(folder);
  std::filesystem::create_directory_symlink(outside.path(), link);

  std::atomic<std::size_t> swaps = 0;
  std::jthread swapper([&](const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      if (::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0) {
        swaps.fetch_add(1, std::memory_order_relaxed);
      }
    }
  });

  std::map<std::string, int> outcomes;
  for (int start = 0; start < kStarts; ++start) {
    const auto outcome = run_program(kExecutable, {"HOME=" + home.path().string(), "VEKO_ALLOW_MULTI_INSTANCE=1"},
                                     StopAfterLine{std::string(kLoopStarted), SIGTERM});
    ASSERT_EQ(outcome.exit_code, 0) << "start " << start << ":\n" << outcome.output;
    ++outcomes[database_outcome(outcome.output)];
    ASSERT_TRUE(std::filesystem::is_empty(outside.path())) << "start " << start << ":\n" << outcome.output;
  }
  swapper.request_stop();
  swapper.join();

  EXPECT_GT(swaps.load(), static_cast<std::size_t>(kStarts)) << "the folder was swapped while the starts ran";
  EXPECT_TRUE(target.unchanged());
  EXPECT_EQ(outcomes.count("neither opened nor degraded"), 0u);
  EXPECT_EQ(outcomes.count("degraded without a reason"), 0u);
  EXPECT_GT(outcomes["opened"], 0) << "some starts met the folder itself";
  std::ostringstream tally;
  for (const auto& [said, count] : outcomes) {
    tally << count << " × " << said << "\n";
  }
  RecordProperty("outcomes", tally.str());
  std::cout << tally.str();
}

}  // namespace
}  // namespace talvoro::testing
