// Runs the built `talvoro` the way a user starts it, with a fresh home folder, and looks at what it
// left on disk and wrote to standard error.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/file_modes.hpp"
#include "support/hidden_proc.hpp"
#include "support/sqlite_file.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace talvoro::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Checks the built program from the outside: by its exit code, its captured log lines, the files
// it leaves in temporary folders and the rows read back from its database. Most tests choose an
// environment, pass it to run_talvoro, which waits for a log line before it sends the signal, and
// then split the output with lines_of for expect_in_order, with_prefix or a matcher. The files are
// looked at after the run has ended, so the checks see what a stopped program left behind. Several
// tests prepare the disk first, with links, modes or a broken database, and compare it afterwards.
const std::filesystem::path kExecutable = TALVORO_EXECUTABLE;
// Serves both as the default line to wait for and as a whole line that tests look for in the
// output, so a change of the program's wording has to be made here too.
constexpr std::string_view kLoopStarted = "[runtime] command loop started";

// Starts `talvoro`, lets it reach its running command loop (or write `stop_line`), then asks it to
// stop with `signal`. Each run is an instance of its own, so that runs of other tests at the same time
// do not meet it.
ProcessOutcome run_talvoro(std::vector<std::string> environment, int signal = SIGTERM,
                           const std::optional<std::filesystem::path>& working_dir = std::nullopt,
                           std::string_view stop_line = kLoopStarted) {
  // The list is taken by value, so this addition does not reach the caller's copy. The list stands
  // for the whole environment: the test that passes an empty one counts on no HOME being inherited
  // from the shell that runs the tests.
  environment.push_back("VEKO_ALLOW_MULTI_INSTANCE=1");
  return run_program(kExecutable, environment, StopAfterLine{std::string(stop_line), signal}, working_dir);
}

// A fake voice proxy whose "/config" answers the rollout flag `flag`.
void serve_rollout_flag(TestServer& server, bool flag) {
  // The flag is captured by value because the handler answers requests after this function has
  // returned. In the format string doubled braces stand for single ones, and fmt writes a bool as
  // true or false, which is valid JSON: the body for true ends in
  // {"rollout_short_press_model_first":true}}.
  server.route("GET", "/config", [flag](const TestRequest&) {
    return TestResponse::json(fmt::format(R"({{"ok":true,"server_time":null,"rollout":{{"rollout_short_press_model_first":{}}}}})",
                                          flag));
  });
}

// The same text is used to decide when to stop the program and to check its log, so both follow
// one spelling. For true it ends in "rollout_short_press_model_first=true".
std::string fetched_line(bool flag) {
  return fmt::format("[bootstrap] /config fetched: rollout_short_press_model_first={}", flag);
}

// Splits at line feeds and drops them. A final line feed adds no empty entry, so "0\nready\n"
// gives two lines, and empty output gives an empty vector.
std::vector<std::string> lines_of(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// Mostly used with IsEmpty, to show that a whole kind of message is absent whatever its details.
// The prefix is compared from the first character of the line, so "[database] schema" does not
// pick up "[database] SQLite schema 初始化完成".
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
    // Each search begins where the last match ended, not at the start. With lines a, b, c the list
    // {a, c} is found, while {c, a} fails at a, because only the end of the lines is left after c.
    at = std::find(at, lines.end(), want);
    // A fatal failure here leaves this helper only; the test that called it carries on with its
    // next check.
    ASSERT_NE(at, lines.end()) << "missing or out of order: " << want;
    // Steps past the match, so that a line expected twice has to be logged twice.
    ++at;
  }
}

// Fixes the state a new user gets: schema, journal mode, tables and the one stored setting, then
// the log that goes with it. Adding a schema version, a table or a default setting to the program
// means changing the lists here.
TEST(TalvoroStartupTest, FirstStartInAnEmptyHomeCreatesTheCurrentDatabaseAndRunsUntilTerminated) {
  TempDir home;
  const auto outcome = run_talvoro({"HOME=" + home.path().string()});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.output;

  const auto db = home.path() / ".local" / "share" / "dictavo" / "app.db";
  ASSERT_TRUE(std::filesystem::is_regular_file(db)) << outcome.output;
  // The list begins at v2, so a new database holds five rows. The test of the second start counts
  // the same five.
  EXPECT_EQ(query_column(db, "SELECT version FROM schema_versions ORDER BY version"),
            (std::vector<std::string>{"v2", "v3", "v4", "v5", "v6"}));
  // Write-ahead logging is recorded in the database file itself, so a new connection still reports
  // the mode that the ended program set.
  EXPECT_EQ(query_column(db, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  // The engine keeps tables of its own under names that begin with sqlite_; they are filtered out,
  // so that the list holds just the tables of the program's schema.
  EXPECT_EQ(query_column(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                             "ORDER BY name"),
            (std::vector<std::string>{"dictionary_entries", "error_logs", "history_records", "perf_traces",
                                      "schema_versions", "settings"}));
  // One row is all a first start stores. The style preference is reported below as unset and taken
  // from its default, and it leaves no row here.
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
  // The warning sign is part of the prefix, so ordinary bootstrap lines pass and a single warning
  // fails the test, whatever it says.
  EXPECT_THAT(with_prefix(lines, "[bootstrap] ⚠"), IsEmpty());
}

// SQLite removes the write-ahead log and its index when the last connection closes, and only then:
// their absence after the run shows that the runtime let go of the services and the database closed.
TEST(TalvoroStartupTest, TerminationEndsTheCommandLoopAndClosesTheDatabase) {
  TempDir home;
  const auto outcome = run_talvoro({"HOME=" + home.path().string()}, SIGTERM);
  ASSERT_EQ(outcome.exit_code, 0) << outcome.output;
  const auto lines = lines_of(outcome.output);
  // The stop line comes from the loop's orderly end, and the next check rules out the message
  // about a loop that is still running.
  EXPECT_THAT(lines, Contains("[runtime] command loop stopped")) << outcome.output;
  EXPECT_THAT(with_prefix(lines, "[runtime] command loop still running"), IsEmpty());

  const auto folder = home.path() / ".local" / "share" / "dictavo";
  // Has to come before the two checks below: the side files would also be missing if no database
  // had been made at all.
  ASSERT_TRUE(std::filesystem::is_regular_file(folder / "app.db")) << outcome.output;
  EXPECT_FALSE(std::filesystem::exists(folder / "app.db-wal")) << "the connection was never closed\n" << outcome.output;
  EXPECT_FALSE(std::filesystem::exists(folder / "app.db-shm")) << "the connection was never closed\n" << outcome.output;
}

TEST(TalvoroStartupTest, SecondStartMigratesNothing) {
  TempDir home;
  // The first run is there to create the database; its output matters only if the second start
  // misbehaves.
  ASSERT_EQ(run_talvoro({"HOME=" + home.path().string()}).exit_code, 0);

  const auto second = run_talvoro({"HOME=" + home.path().string()});
  ASSERT_EQ(second.exit_code, 0) << second.output;
  const auto lines = lines_of(second.output);
  EXPECT_THAT(lines, Contains("[database] SQLite schema 初始化完成"));
  // Matches the "[database] schema vN" lines that a new database produces, but not the "SQLite
  // schema" line required just above. None of them may appear when the versions are already
  // recorded.
  EXPECT_THAT(with_prefix(lines, "[database] schema"), IsEmpty());
  // The word for loading shows that the value was read from the stored row; a first start logs an
  // evaluation of the default bindings instead.
  EXPECT_THAT(lines, Contains("[preferences] 加载 default_bindings_notice = skipped"));
  const auto db = home.path() / ".local" / "share" / "dictavo" / "app.db";
  // Still v2 to v6 once each: the second start added no row.
  EXPECT_EQ(query_column(db, "SELECT count(*) FROM schema_versions"), std::vector<std::string>{"5"});
}

TEST(TalvoroStartupTest, XdgDataHomeTakesPrecedenceOverHome) {
  TempDir home;
  TempDir data;
  const auto outcome =
      run_talvoro({"HOME=" + home.path().string(), "XDG_DATA_HOME=" + data.path().string()});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.output;
  EXPECT_TRUE(std::filesystem::is_regular_file(data.path() / "dictavo" / "app.db"));
  // Checks the whole .local folder and not just the database, so telemetry written under the home
  // would fail the test as well.
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".local"));
}

TEST(TalvoroStartupTest, WithoutAnyDataFolderItRunsDegradedAndAnInterruptEndsItCleanly) {
  TempDir working;
  // An empty environment leaves neither HOME nor XDG_DATA_HOME. The working folder is a temporary
  // one because telemetry then lands beside it, as the last check shows, and would otherwise
  // litter the folder the tests are run from.
  const auto outcome = run_talvoro({}, SIGINT, working.path());
  ASSERT_EQ(outcome.exit_code, 0) << outcome.output;
  const auto lines = lines_of(outcome.output);
  // The two warnings have to come before the start of the loop, whose line carries the degraded
  // mark. That tells it from the plain line of a start that has its database.
  expect_in_order(lines, {"[bootstrap] ⚠ DatabaseManager 创建失败: 无法获取系统应用数据目录",
                          "[bootstrap] ⚠ 数据库初始化失败，使用降级模式运行",
                          "[bootstrap] 运行时循环已在后台启动（降级模式）"});
  EXPECT_THAT(lines, Contains(std::string(kLoopStarted)));
  EXPECT_THAT(with_prefix(lines, "[preferences]"), IsEmpty()) << "nothing is loaded without a database";
  EXPECT_TRUE(std::filesystem::is_directory(working.path() / "dictavo" / "telemetry"))
      << "without a data folder telemetry writes beside the working folder";
}

// With neither a runtime nor a data folder the instance socket has no place of the user's own: the launch
// runs without the one-instance guard and says so, rather than use the shared temporary folder.
TEST(TalvoroStartupTest, WithoutAnyFolderOfItsOwnALaunchRunsWithoutTheInstanceGuard) {
  TempDir working;
  TempDir shared_tmp;
  // Calls run_program directly, since run_talvoro would add VEKO_ALLOW_MULTI_INSTANCE=1 and this
  // test is about a launch that has to deal with the instance guard itself.
  const auto outcome = run_program(kExecutable, {"TMPDIR=" + shared_tmp.path().string()},
                                   StopAfterLine{std::string(kLoopStarted), SIGTERM}, working.path());
  ASSERT_EQ(outcome.exit_code, 0) << outcome.output;
  EXPECT_THAT(lines_of(outcome.output), Contains("[single-instance] ⚠ no runtime or data folder for the instance "
                                                 "socket; this launch runs without the one-instance guard"));
  // TMPDIR points at a folder made for this test, so a socket or any other file put there as a
  // fallback would be seen.
  EXPECT_TRUE(std::filesystem::is_empty(shared_tmp.path()));
}

TEST(TalvoroStartupTest, AnUnreadableDatabaseIsLeftAsItWasAndTheRunIsDegraded) {
  TempDir home;
  const auto db = home.path() / ".local" / "share" / "dictavo" / "app.db";
  std::filesystem::create_directories(db.parent_path());
  // 8192 bytes of the letter Z. A SQLite file begins with a fixed text header, so the engine
  // rejects this one, but only when it first reads the file. That is why the expected message
  // names the setting of the WAL mode and not the opening.
  const std::string not_a_database(8192, '\x5a');
  // The stream is a temporary that closes at the end of this statement, so all bytes are in the
  // file before the program starts.
  std::ofstream(db, std::ios::binary) << not_a_database;

  const auto outcome = run_talvoro({"HOME=" + home.path().string()});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.output;
  expect_in_order(lines_of(outcome.output), {"[bootstrap] ⚠ DatabaseManager 创建失败: 设置 WAL 模式失败: file is not a database",
                                             "[bootstrap] ⚠ 数据库初始化失败，使用降级模式运行"});
  // Compares the whole content, so a file that was replaced, truncated or given a new header would
  // be noticed.
  EXPECT_EQ(read_text_file(db), not_a_database);
}

// The reason is the same for the database, the telemetry files and the program's folder; only the
// text in front of it differs between the log lines.
constexpr std::string_view kLinkRefusal = "refused: a link stands where the program keeps its own folder or file";

// Links planted where the program keeps its files, leading to files of the user's elsewhere: none of
// them is migrated, appended to or given another mode; the run goes on without a database and says why.
TEST(TalvoroStartupTest, LinksPlantedForTheDatabaseAndTheTelemetryFilesAreRefusedAndTheirTargetsLeftAlone) {
  TempDir home;
  TempDir outside;
  const auto folder = home.path() / ".local" / "share" / "dictavo";
  std::filesystem::create_directories(folder / "telemetry");
  const auto other_db = outside.path() / "other.db";
  execute_sql(other_db, "CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('the user''s');");
  // A mode that others can read, set explicitly so that a program which followed the link and made
  // the file private would leave a visible change.
  std::filesystem::permissions(other_db, std::filesystem::perms(0644));
  // Recorded once content and mode are final, because unchanged() is asked about this state after
  // the run. The telemetry targets below follow the same order: write, record, then link.
  std::vector<OutsideFile> targets{OutsideFile(other_db)};
  std::filesystem::create_symlink(other_db, folder / "app.db");
  const std::vector<std::string> telemetry_files{"error_logs.jsonl", "perf_traces.jsonl", "audio_pipeline.jsonl"};
  for (const auto& name : telemetry_files) {
    write_file_with_mode(outside.path() / name, "{\"kept\":true}\n", 0644);
    targets.emplace_back(outside.path() / name);
    std::filesystem::create_symlink(outside.path() / name, folder / "telemetry" / name);
  }

  const auto outcome = run_talvoro({"HOME=" + home.path().string()});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.output;
  for (const auto& target : targets) {
    EXPECT_TRUE(target.unchanged());
  }
  // The schema still holds the one table made above. A migration through the link would have added
  // the program's own tables.
  EXPECT_EQ(query_column(other_db, "SELECT name FROM sqlite_master"), std::vector<std::string>{"notes"});
  const auto lines = lines_of(outcome.output);
  for (const auto& name : telemetry_files) {
    // Each refused file is named by its path inside the program's folder, that is, by the link and
    // not by the place it leads to.
    EXPECT_THAT(lines, Contains(fmt::format("[telemetry] ⚠ {} 不可用，不写入: {}", (folder / "telemetry" / name).string(),
                                            kLinkRefusal)));
  }
  // perf_traces.jsonl is the file a start writes to, as the test of the moved folder shows by its
  // growth, so for this one the failed write is reported besides the refusal.
  EXPECT_THAT(lines, Contains(fmt::format("[telemetry] 写入 {} 失败: {}",
                                          (folder / "telemetry" / "perf_traces.jsonl").string(), kLinkRefusal)));
  expect_in_order(lines, {fmt::format("[bootstrap] ⚠ DatabaseManager 创建失败: 打开数据库失败 {}: {}",
                                      (folder / "app.db").string(), kLinkRefusal),
                          "[bootstrap] ⚠ 数据库初始化失败，使用降级模式运行"});
}

// A link in place of the program's folder that leads to another user's folder is no arrangement of the
// user's: nothing is created in that folder and the run goes on without a database.
TEST(TalvoroStartupTest, ALinkForTheProgramsFolderToAnotherUsersFolderIsRefusedAndItsTargetLeftAlone) {
  // Giving a folder to another user takes root, and without that the case cannot be set up.
  if (::geteuid() != 0) {
    GTEST_SKIP() << "a folder of another user's needs root to make";
  }
  TempDir home;
  TempDir outside;
  // Open to others on purpose: if the program followed the link and made the folder private, the
  // mode would change and unchanged() would tell.
  std::filesystem::permissions(outside.path(), std::filesystem::perms(0755));
  ASSERT_EQ(::chown(outside.path().c_str(), kOrdinaryUser, kOrdinaryUser), 0);
  // Taken after the change of owner and mode, so that these preparations do not count as a change
  // made by the program.
  const OutsideFile target(outside.path());
  const auto folder = home.path() / ".local" / "share" / "dictavo";
  // Creates the parents only; the last part of the path has to stay free for the link.
  std::filesystem::create_directories(folder.parent_path());
  std::filesystem::create_directory_symlink(outside.path(), folder);

  const auto outcome = run_talvoro({"HOME=" + home.path().string()});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.output;
  EXPECT_TRUE(target.unchanged()) << "nothing is created in it and its mode stays";
  const auto lines = lines_of(outcome.output);
  EXPECT_THAT(lines, Contains(fmt::format("[telemetry] ⚠ 遥测目录 {} 不可用，不写入: {}", (folder / "telemetry").string(),
                                          kLinkRefusal)));
  // The database fails a step earlier than with a linked app.db: already at creating the data
  // folder, not at opening the file.
  expect_in_order(lines, {fmt::format("[bootstrap] ⚠ DatabaseManager 创建失败: 创建数据目录失败: {}", kLinkRefusal),
                          "[bootstrap] ⚠ 数据库初始化失败，使用降级模式运行"});
}

// The user moved the program's folder to another disk and linked it back: the next start keeps its
// database, history and telemetry there, and makes the folder private again.
TEST(TalvoroStartupTest, AProgramsFolderMovedToAnotherDiskAndLinkedBackKeepsItsDatabase) {
  TempDir home;
  TempDir disk;
  ASSERT_EQ(run_talvoro({"HOME=" + home.path().string()}).exit_code, 0);
  const auto folder = home.path() / ".local" / "share" / "dictavo";
  // The added row is what the second start must not lose. A database made anew behind the link
  // would not contain it.
  execute_sql(folder / "app.db", "INSERT INTO history_records (trace_id, final_text) VALUES ('t-1', '你好')");
  const auto moved = disk.path() / "dictavo";
  // A rename works within one file system only, so the folder that plays the other disk has to be
  // on the same one as the home.
  std::filesystem::rename(folder, moved);
  // Widens the mode, so that the check for 0700 at the end proves a repair and not just a mode
  // that was kept.
  std::filesystem::permissions(moved, std::filesystem::perms(0755));
  std::filesystem::create_directory_symlink(moved, folder);
  // Measured after the first run and before the second; the growth seen later therefore comes from
  // the start that went through the link.
  const auto traces_before = std::filesystem::file_size(moved / "telemetry" / "perf_traces.jsonl");

  const auto outcome = run_talvoro({"HOME=" + home.path().string()});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.output;
  const auto lines = lines_of(outcome.output);
  EXPECT_THAT(with_prefix(lines, "[bootstrap] ⚠"), IsEmpty());
  EXPECT_THAT(with_prefix(lines, "[telemetry] ⚠"), IsEmpty());
  // The log shows the path as the program built it, through the link, and not the place it was
  // moved to.
  EXPECT_THAT(lines, Contains("[database] SQLite 已打开: " + (folder / "app.db").string()));
  EXPECT_THAT(lines, Contains("[preferences] 加载 default_bindings_notice = skipped"));
  // Read through the moved path, which proves that the row is in the folder on the other disk.
  EXPECT_EQ(query_column(moved / "app.db", "SELECT final_text FROM history_records"), std::vector<std::string>{"你好"});
  EXPECT_GT(std::filesystem::file_size(moved / "telemetry" / "perf_traces.jsonl"), traces_before);
  EXPECT_EQ(file_mode(moved), 0700u);
  EXPECT_TRUE(std::filesystem::is_symlink(folder)) << "the user's link stays";
}

// A folder its owner left without read or search permission is repaired, as an ordinary user meets it
// (root's access bypass would hide the fault): the start keeps its database.
TEST(TalvoroStartupTest, AProgramsFolderLeftWithoutReadOrSearchPermissionIsRepaired) {
  TempDir home;
  // When the tests run as root, the program is still run as an ordinary user, who needs to own the
  // home to create anything in it. Without root the home already belongs to the user running the
  // tests.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(home.path().c_str(), kOrdinaryUser, kOrdinaryUser), 0);
  }
  // Spelled out here because run_talvoro has no way to change the user; the multi-instance setting
  // has to be repeated by hand.
  const std::vector<std::string> environment{"HOME=" + home.path().string(), "VEKO_ALLOW_MULTI_INSTANCE=1"};
  const StopAfterLine stop{std::string(kLoopStarted), SIGTERM};
  const auto first = run_program_as_ordinary_user(kExecutable, environment, stop);
  ASSERT_EQ(first.exit_code, 0) << first.output;
  const auto folder = home.path() / ".local" / "share" / "dictavo";
  // Octal modes for the owner: 0000 allows nothing, 0100 search only, 0300 write and search but no
  // reading. Each pass breaks the folder again after the previous one has checked that it was put
  // back to 0700.
  for (const mode_t mode : {0000, 0100, 0300}) {
    SCOPED_TRACE(fmt::format("{:04o}", mode));
    std::filesystem::permissions(folder, static_cast<std::filesystem::perms>(mode));
    const auto outcome = run_program_as_ordinary_user(kExecutable, environment, stop);
    ASSERT_EQ(outcome.exit_code, 0) << outcome.output;
    const auto lines = lines_of(outcome.output);
    EXPECT_THAT(with_prefix(lines, "[bootstrap] ⚠"), IsEmpty());
    EXPECT_THAT(lines, Contains("[preferences] 加载 default_bindings_notice = skipped"));
    EXPECT_EQ(file_mode(folder), 0700u);
  }
}

// Where /proc is hidden (some sandboxes and containers), a program's folder left open to others is made
// private all the same; one its owner may not read, which only /proc would let it repair, is left as it
// is and the start says so, as an ordinary user meets it (root reads any folder).
TEST(TalvoroStartupTest, WithProcHiddenTheProgramsFolderIsMadePrivateOrTheStartSaysItCouldNot) {
  if (kSanitizedBuild) {
    GTEST_SKIP() << "a sanitizer's run-time cannot start the program with /proc hidden";
  }
  // The unreadable case has to run as an ordinary user, since root could read the folder in spite
  // of its mode and the failure would not occur.
  struct Case {
    std::string label;
    mode_t mode;
    bool as_ordinary_user;
  };
  for (const Case& c : {Case{"open to others", 0755, false}, Case{"unreadable by its owner", 0000, true}}) {
    SCOPED_TRACE(c.label);
    TempDir home;
    const auto folder = home.path() / ".local" / "share" / "dictavo";
    // Written once because the telemetry and the database have to give the same reason, each
    // behind its own opening words.
    const std::string not_made_private = fmt::format(
        "the mode of `{}` could not be made the owner's only: its owner may not read it, and /proc/self/fd, "
        "through which the mode of such a folder is changed, is not available",
        folder.string());
    std::filesystem::create_directories(folder / "telemetry");
    // The inner folder gets its mode first. Once the outer one is at 0000, a process without
    // root's rights could no longer reach it.
    std::filesystem::permissions(folder / "telemetry", std::filesystem::perms(0755));
    std::filesystem::permissions(folder, static_cast<std::filesystem::perms>(c.mode));
    if (c.as_ordinary_user) {
      // Hands over each level from the home down to the telemetry folder, so the ordinary user can
      // walk the path and owns the folder whose mode is in question.
      for (const auto& owned : {home.path(), home.path() / ".local", home.path() / ".local" / "share", folder,
                                folder / "telemetry"}) {
        ASSERT_EQ(::chown(owned.c_str(), kOrdinaryUser, kOrdinaryUser), 0);
      }
    }
    const auto run = run_with_proc_hidden(std::chrono::seconds(60), [&]() -> std::string {
      // The group has to be changed first: after setuid has given up root, the process may no
      // longer change its group.
      if (c.as_ordinary_user && (::setgid(kOrdinaryUser) != 0 || ::setuid(kOrdinaryUser) != 0)) {
        return "could not become an ordinary user";
      }
      // Without /proc the program cannot tell where its executable is, so its configuration is found
      // in the working folder.
      const auto outcome = run_talvoro({"HOME=" + home.path().string()}, SIGTERM, kExecutable.parent_path());
      // The exit code and the output travel back in one string, with the code on the first line.
      // An early return puts its error text there instead, so the later comparison with "0" fails
      // and shows that text.
      return fmt::format("{}\n{}", outcome.exit_code, outcome.output);
    });
    if (!run) {
      // A skip returns from the test body, so the remaining case is not tried either.
      GTEST_SKIP() << run.error();
    }
    ASSERT_EQ(run->outcome, ChildRun::Outcome::Finished) << describe(run->outcome);
    const auto lines = lines_of(run->result);
    // Guards the call of front() below, which is undefined on an empty vector.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "0") << run->result;
    if (c.mode == 0755) {
      EXPECT_EQ(file_mode(folder), 0700u);
      EXPECT_EQ(file_mode(folder / "telemetry"), 0700u);
      EXPECT_THAT(with_prefix(lines, "[bootstrap] ⚠"), IsEmpty());
      EXPECT_THAT(with_prefix(lines, "[telemetry] ⚠"), IsEmpty());
      EXPECT_THAT(lines, Contains("[database] SQLite 已打开: " + (folder / "app.db").string()));
    } else {
      // The folder has to keep exactly the mode it was given, here 0000, and the lines below make
      // sure that the start reports this.
      EXPECT_EQ(file_mode(folder), c.mode);
      EXPECT_THAT(lines, Contains(fmt::format("[telemetry] ⚠ 遥测目录 {} 准备失败: {}", (folder / "telemetry").string(),
                                              not_made_private)));
      expect_in_order(lines, {"[bootstrap] ⚠ DatabaseManager 创建失败: 创建数据目录失败: " + not_made_private,
                              "[bootstrap] ⚠ 数据库初始化失败，使用降级模式运行"});
    }
  }
}

// The database engine takes names of at most 504 bytes: with a home of 600 bytes the start runs without
// a database and says why in those words.
TEST(TalvoroStartupTest, AHomeTooLongForTheDatabaseEngineRunsDegradedAndSaysWhy) {
  TempDir temp;
  const auto home = path_of_length(temp.path(), 600);
  std::filesystem::create_directories(home);
  const auto db = home / ".local" / "share" / "dictavo" / "app.db";
  // Confirms the number that the expected message quotes: 600 bytes of home plus 28 for
  // "/.local/share/dictavo/app.db" make 628. The limit of 504 is 512 less the 8 characters of
  // "-journal".
  ASSERT_EQ(db.string().size(), 628u);

  const auto outcome = run_talvoro({"HOME=" + home.string()});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.output;
  expect_in_order(lines_of(outcome.output),
                  {fmt::format("[bootstrap] ⚠ DatabaseManager 创建失败: 打开数据库失败 {}: the path is 628 bytes long; "
                               "the database engine takes at most 504 (its limit of 512 bytes, less the \"-journal\" "
                               "of its journal's name)",
                               db.string()),
                   "[bootstrap] ⚠ 数据库初始化失败，使用降级模式运行", "[bootstrap] 运行时循环已在后台启动（降级模式）"});
  // The limit belongs to the database engine; the folder itself can be created at this length, so
  // telemetry goes on.
  EXPECT_TRUE(std::filesystem::is_directory(db.parent_path() / "telemetry")) << "telemetry keeps its files";
}

// Machine tokens given through the environment reach no log line, and the poll sends none of them.
TEST(TalvoroStartupTest, PollsTheConfigServerAtProxyUrlAppliesTheFlagAndLogsNoToken) {
  TestServer server;
  serve_rollout_flag(server, true);
  TempDir home;
  // Four different values, one for each variable, so a failure shows which token came out.
  const std::vector<std::string> tokens{"f00dfeedcafe0001", "f00dfeedcafe0002", "f00dfeedcafe0003",
                                        "f00dfeedcafe0004"};
  // The added slash tests how the address is joined to "/config". The run stops at the fetched
  // line and not at the start of the loop, since a signal sent earlier could end the program
  // before the answer arrives.
  const auto outcome = run_talvoro({"HOME=" + home.path().string(), "PROXY_URL=" + server.base_url() + "/",
                                    "VOICE_PROXY_TOKEN=" + tokens[0], "VOICE_PROXY_TOKEN_CN=" + tokens[1],
                                    "VOICE_PROXY_TOKEN_INTL=" + tokens[2], "AGENT_PROXY_TOKEN=" + tokens[3]},
                                   SIGTERM, std::nullopt, fetched_line(true));
  ASSERT_EQ(outcome.exit_code, 0) << outcome.output;

  const auto lines = lines_of(outcome.output);
  expect_in_order(lines, {"[telemetry] 启动 trace 已写入 (JSONL-only)",
                          "[bootstrap] PROXY_URL 已显式设置（dev 覆盖），跳过按区解析",
                          "[route] 固定分区：语音数据面线路=cn（跟随构建区），跨区自动选线未启用",
                          "[bootstrap] 运行时循环已在后台启动"});
  // Kept out of the ordered list above, which thereby makes no claim about where the answer falls
  // among the start-up lines.
  EXPECT_THAT(lines, Contains(fetched_line(true)));
  EXPECT_THAT(with_prefix(lines, "[bootstrap] /config 缓存种子"), IsEmpty()) << "a first start has no cached flag";
  EXPECT_THAT(with_prefix(lines, "[runtime] /config poll still running"), IsEmpty()) << "the poll outlived the shutdown";
  // Searches the whole output and not single lines by equality, so a token inside a longer message
  // is found too.
  for (const auto& token : tokens) {
    EXPECT_THAT(outcome.output, Not(HasSubstr(token)));
  }

  const auto requests = server.requests();
  // Has to be fatal, because front() is called on the list right after it.
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().method, "GET");
  EXPECT_EQ(requests.front().target, "/config") << "the trailing slash of the base is not doubled";
  for (const auto& request : requests) {
    EXPECT_FALSE(request.header("X-Voice-Token")) << "the poll sends no machine token";
    EXPECT_FALSE(request.header("Authorization"));
  }
}

TEST(TalvoroStartupTest, TheNextStartSeedsTheFlagFromTheCacheAndFollowsTheServer) {
  TempDir home;
  {
    // With this address refusing connections the first run cannot fetch a flag, so the cached
    // value comes from the row inserted below. The braces end the object's life before the real
    // server is started.
    RefusedPort unreachable;
    ASSERT_EQ(run_talvoro({"HOME=" + home.path().string(), "PROXY_URL=" + unreachable.base_url()}).exit_code, 0);
  }
  const auto db = home.path() / ".local" / "share" / "dictavo" / "app.db";
  // The cache says true and the server will say false. The opposite values make it clear in the
  // log which of the two each line reports.
  execute_sql(db, "INSERT INTO settings (key, value_json) VALUES ('rollout_short_press_model_first_cached', 'true')");

  TestServer server;
  serve_rollout_flag(server, false);
  const auto outcome = run_talvoro({"HOME=" + home.path().string(), "PROXY_URL=" + server.base_url()}, SIGTERM,
                                   std::nullopt, fetched_line(false));
  ASSERT_EQ(outcome.exit_code, 0) << outcome.output;
  // The cached value has to be announced before the fetched one, which shows that the start does
  // not wait for the network to have a flag.
  expect_in_order(lines_of(outcome.output),
                  {"[bootstrap] /config 缓存种子: rollout_short_press_model_first=true（上次会话值，待网络刷新确认）",
                   fetched_line(false)});
}

TEST(TalvoroStartupTest, WithoutProxyUrlTheBuildRegionEndpointIsLoggedWithoutItsPath) {
  TempDir home;
  RefusedPort unreachable;
  // The address carries a path and a query on purpose. The expected line ends right after the base
  // address, and as lines are compared whole, either of them left in it would fail the test.
  const auto outcome = run_talvoro({"HOME=" + home.path().string(),
                                    "PROXY_URL_CN=" + unreachable.base_url() + "/api/v1?key=f00dfeedcafe0005"});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.output;
  EXPECT_THAT(lines_of(outcome.output),
              Contains("[bootstrap] 按区 endpoint: region=cn → PROXY_URL(sanitized)=" + unreachable.base_url()));
  // Covers the rest of the output too, in case another message prints the address in full.
  EXPECT_THAT(outcome.output, Not(HasSubstr("f00dfeedcafe0005")));
}

TEST(TalvoroStartupTest, StartsTheShortcutsAndTheKeyTapAndEndsTheTapAtShutdown) {
  TempDir home;
  // Waits for the line about the keyboard hook, the last one in the ordered list below, so the
  // signal does not cut the set-up short.
  const auto outcome = run_talvoro({"HOME=" + home.path().string()}, SIGTERM, std::nullopt,
                                   "[bootstrap] (实验) 低级键盘触发钩子已启动；默认热键机制仍在运行");
  ASSERT_EQ(outcome.exit_code, 0) << outcome.output;
  const auto lines = lines_of(outcome.output);
  expect_in_order(lines, {"[bootstrap] 热键注册成功: HotkeyBindings { main: \"ctrl+shift+space\", send: "
                          "\"ctrl+shift+enter\", undo: \"ctrl+shift+z\" }",
                          "[mouse_trigger] 以禁用模式运行（无鼠标钩子）", "[mouse_trigger] enabled=false",
                          "[auto_dict_kbd] 以禁用模式运行（无键盘钩子）",
                          "[bootstrap] (实验) 低级键盘触发钩子已启动；默认热键机制仍在运行"});
  // The tap thread installs its tap before it can be stopped, so its lines are always there.
  EXPECT_THAT(lines, Contains(std::string("[macos_kbd_tap] CGEventTap 已安装（锚点簇消歧 + 自动词典 KeyDown 观察，形态=HID "
                                          "active（可吞键/可阻止 Fn 系统动作））→ 进入 CFRunLoop")));
  // The output runs until the process has ended, so this covers warnings while the tap is being
  // taken down as well as those at its start.
  EXPECT_THAT(with_prefix(lines, "[macos_kbd_tap] ⚠"), IsEmpty());
}

TEST(TalvoroStartupTest, VekoKbTriggerZeroStartsNoKeyTap) {
  TempDir home;
  // Stops at the line for the finished set-up, because the hook line that the previous test waits
  // for must not appear here.
  const auto outcome = run_talvoro({"HOME=" + home.path().string(), "VEKO_KB_TRIGGER=0"}, SIGTERM, std::nullopt,
                                   "[desktop] 应用 setup 完成，运行时已启动");
  ASSERT_EQ(outcome.exit_code, 0) << outcome.output;
  const auto lines = lines_of(outcome.output);
  // With the tap running, the previous test sees this part start disabled, and the tap's own line
  // names the watching of key presses for the dictionary. Without the tap it has to report itself
  // enabled.
  EXPECT_THAT(lines, Contains(std::string("[auto_dict_kbd] enabled=true")));
  // Leaves out the warning sign, so any line from the tap fails the test, not just a warning.
  EXPECT_THAT(with_prefix(lines, "[macos_kbd_tap]"), IsEmpty());
  EXPECT_THAT(lines, Not(Contains(std::string("[bootstrap] (实验) 低级键盘触发钩子已启动；默认热键机制仍在运行"))));
}

}  // namespace
}  // namespace talvoro::testing
