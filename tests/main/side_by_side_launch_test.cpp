// Launches of the built `talvoro` side by side (the multi-instance switch), started at the same moment on a
// home without a database: each opens the same new database file and runs the schema and the migrations
// into it, and none of them may be left to run without its database.

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "built_programs.hpp"
#include "support/child_process.hpp"
#include "support/sqlite_file.hpp"
#include "support/temp_dir.hpp"

namespace talvoro::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(SideBySideLaunchTest, ThreeLaunchesAtOnceOnAFreshHomeAllHaveTheirDatabase) {
  constexpr int kLaunches = 3;
  constexpr int kTrials = 5;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const TempDir home;
    const std::vector<std::string> environment{"HOME=" + home.path().string(), "VEKO_ALLOW_MULTI_INSTANCE=1"};
    std::vector<std::unique_ptr<RunningProgram>> launches;
    for (int i = 0; i < kLaunches; ++i) {
      launches.push_back(std::make_unique<RunningProgram>(kExecutable, std::vector<std::string>{}, environment));
    }
    for (const auto& launch : launches) {
      ASSERT_TRUE(launch->wait_for_line(std::string(kSetupDone))) << launch->output();
    }
    for (const auto& launch : launches) {
      const ProcessOutcome outcome = launch->stop_within(SIGTERM, std::chrono::seconds(20));
      EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
      EXPECT_THAT(outcome.output, Not(HasSubstr("[bootstrap] ⚠ 数据库初始化失败，使用降级模式运行")));
      EXPECT_THAT(outcome.output, HasSubstr("[bootstrap] 运行时循环已在后台启动\n")) << "started with its database";
      // The first start's own write, which every launch makes or finds made.
      EXPECT_THAT(outcome.output, Not(HasSubstr("[preferences] 写入 default_bindings_notice 失败")));
    }
    const auto db = home.path() / ".local" / "share" / "dictavo" / "app.db";
    EXPECT_EQ(query_column(db, "SELECT version FROM schema_versions ORDER BY version"),
              (std::vector<std::string>{"v2", "v3", "v4", "v5", "v6"}));
    EXPECT_EQ(query_rows(db, "SELECT key, value_json FROM settings"),
              (std::vector<std::vector<std::string>>{{"default_bindings_notice", "skipped"}}));
  }
}

}  // namespace
}  // namespace talvoro::testing
