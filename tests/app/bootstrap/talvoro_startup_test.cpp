// Runs the built `talvoro` the way a user starts it, with a fresh home folder, and looks at what it
// left on disk and wrote to standard error.

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/sqlite_file.hpp"
#include "support/temp_dir.hpp"

namespace talvoro::testing {
namespace {

using ::testing::Contains;
using ::testing::IsEmpty;

const std::filesystem::path kExecutable = TALVORO_EXECUTABLE;
constexpr std::string_view kLoopStarted = "[runtime] command loop started";

// Starts `talvoro`, lets it reach its running command loop, then asks it to stop with `signal`.
ProcessOutcome run_talvoro(const std::vector<std::string>& environment, int signal = SIGTERM,
                           const std::optional<std::filesystem::path>& working_dir = std::nullopt) {
  return run_program(kExecutable, environment, StopAfterLine{std::string(kLoopStarted), signal}, working_dir);
}

std::vector<std::string> lines_of(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> with_prefix(const std::vector<std::string>& lines, std::string_view prefix) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    if (line.starts_with(prefix)) {
      out.push_back(line);
    }
  }
  return out;
}

// The lines of `expected` appear in `lines` in this order, others possibly in between.
void expect_in_order(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
  auto at = lines.begin();
  for (const auto& want : expected) {
    at = std::find(at, lines.end(), want);
    ASSERT_NE(at, lines.end()) << "missing or out of order: " << want;
    ++at;
  }
}

TEST(TalvoroStartupTest, FirstStartInAnEmptyHomeCreatesTheCurrentDatabaseAndRunsUntilTerminated) {
  TempDir home;
  const auto outcome = run_talvoro({"HOME=" + home.path().string()});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.output;

  const auto db = home.path() / ".local" / "share" / "dictavo" / "app.db";
  ASSERT_TRUE(std::filesystem::is_regular_file(db)) << outcome.output;
  EXPECT_EQ(query_column(db, "SELECT version FROM schema_versions ORDER BY version"),
            (std::vector<std::string>{"v2", "v3", "v4", "v5", "v6"}));
  EXPECT_EQ(query_column(db, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  EXPECT_EQ(query_column(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                             "ORDER BY name"),
            (std::vector<std::string>{"dictionary_entries", "error_logs", "history_records", "perf_traces",
                                      "schema_versions", "settings"}));
  EXPECT_EQ(query_rows(db, "SELECT key, value_json FROM settings"),
            (std::vector<std::vector<std::string>>{{"default_bindings_notice", "skipped"}}));

  const auto lines = lines_of(outcome.output);
  expect_in_order(lines, {"[config] 所有必须配置文件校验通过", "[bootstrap] 错误码定义加载: 30 条",
                          "[database] SQLite 已打开: " + db.string(), "[database] SQLite schema 初始化完成",
                          "[database] schema v2 标记完成（全新数据库）", "[database] schema v3 标记完成（全新数据库）",
                          "[database] schema v4 标记完成（全新数据库）", "[database] schema v5 标记完成（全新数据库）",
                          "[database] schema v6 标记完成（全新数据库）",
                          "[preferences] style_preference 未设置，使用默认值",
                          "[preferences] 默认键位迁移评估 → default_bindings_notice = skipped",
                          "[bootstrap] 运行时循环已在后台启动"});
  // The loop logs its start on its own thread, so it may come before or after the bootstrap's line.
  EXPECT_THAT(lines, Contains(std::string(kLoopStarted)));
  EXPECT_THAT(with_prefix(lines, "[bootstrap] ⚠"), IsEmpty());
}

// SQLite removes the write-ahead log and its index when the last connection closes, and only then:
// their absence after the run shows that the runtime let go of the services and the database closed.
TEST(TalvoroStartupTest, TerminationEndsTheCommandLoopAndClosesTheDatabase) {
  TempDir home;
  const auto outcome = run_talvoro({"HOME=" + home.path().string()}, SIGTERM);
  ASSERT_EQ(outcome.exit_code, 0) << outcome.output;
  const auto lines = lines_of(outcome.output);
  EXPECT_THAT(lines, Contains("[runtime] command loop stopped")) << outcome.output;
  EXPECT_THAT(with_prefix(lines, "[runtime] command loop still running"), IsEmpty());

  const auto folder = home.path() / ".local" / "share" / "dictavo";
  ASSERT_TRUE(std::filesystem::is_regular_file(folder / "app.db"));
  EXPECT_FALSE(std::filesystem::exists(folder / "app.db-wal")) << "the connection was never closed";
  EXPECT_FALSE(std::filesystem::exists(folder / "app.db-shm")) << "the connection was never closed";
}

TEST(TalvoroStartupTest, SecondStartMigratesNothing) {
  TempDir home;
  ASSERT_EQ(run_talvoro({"HOME=" + home.path().string()}).exit_code, 0);

  const auto second = run_talvoro({"HOME=" + home.path().string()});
  ASSERT_EQ(second.exit_code, 0) << second.output;
  const auto lines = lines_of(second.output);
  EXPECT_THAT(lines, Contains("[database] SQLite schema 初始化完成"));
  EXPECT_THAT(with_prefix(lines, "[database] schema"), IsEmpty());
  EXPECT_THAT(lines, Contains("[preferences] 加载 default_bindings_notice = skipped"));
  const auto db = home.path() / ".local" / "share" / "dictavo" / "app.db";
  EXPECT_EQ(query_column(db, "SELECT count(*) FROM schema_versions"), std::vector<std::string>{"5"});
}

TEST(TalvoroStartupTest, XdgDataHomeTakesPrecedenceOverHome) {
  TempDir home;
  TempDir data;
  const auto outcome =
      run_talvoro({"HOME=" + home.path().string(), "XDG_DATA_HOME=" + data.path().string()});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.output;
  EXPECT_TRUE(std::filesystem::is_regular_file(data.path() / "dictavo" / "app.db"));
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".local"));
}

TEST(TalvoroStartupTest, WithoutAnyDataFolderItRunsDegradedAndAnInterruptEndsItCleanly) {
  TempDir working;
  const auto outcome = run_talvoro({}, SIGINT, working.path());
  ASSERT_EQ(outcome.exit_code, 0) << outcome.output;
  const auto lines = lines_of(outcome.output);
  expect_in_order(lines, {"[bootstrap] ⚠ DatabaseManager 创建失败: 无法获取系统应用数据目录",
                          "[bootstrap] ⚠ 数据库初始化失败，使用降级模式运行",
                          "[bootstrap] 运行时循环已在后台启动（降级模式）"});
  EXPECT_THAT(lines, Contains(std::string(kLoopStarted)));
  EXPECT_THAT(with_prefix(lines, "[preferences]"), IsEmpty()) << "nothing is loaded without a database";
  EXPECT_TRUE(std::filesystem::is_directory(working.path() / "dictavo" / "telemetry"))
      << "without a data folder telemetry writes beside the working folder";
}

TEST(TalvoroStartupTest, AnUnreadableDatabaseIsLeftAsItWasAndTheRunIsDegraded) {
  TempDir home;
  const auto db = home.path() / ".local" / "share" / "dictavo" / "app.db";
  std::filesystem::create_directories(db.parent_path());
  const std::string not_a_database(8192, '\x5a');
  std::ofstream(db, std::ios::binary) << not_a_database;

  const auto outcome = run_talvoro({"HOME=" + home.path().string()});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.output;
  expect_in_order(lines_of(outcome.output), {"[bootstrap] ⚠ DatabaseManager 创建失败: 设置 WAL 模式失败: file is not a database",
                                             "[bootstrap] ⚠ 数据库初始化失败，使用降级模式运行"});
  EXPECT_EQ(read_text_file(db), not_a_database);
}

}  // namespace
}  // namespace talvoro::testing
