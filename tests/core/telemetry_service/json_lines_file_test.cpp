#include "core/telemetry_service/json_lines_file.hpp"

#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/telemetry_service/telemetry_files.hpp"
#include "core/telemetry_service/telemetry_service.hpp"
#include "support/file_modes.hpp"
#include "support/json_lines.hpp"
#include "support/lock_held_elsewhere.hpp"
#include "support/temp_dir.hpp"
#include "support/time_limit.hpp"

namespace talvoro::core {
namespace {

using std::chrono::steady_clock;

// How long the other process holds the lock at most: an append that waited for it without a bound
// would return once it has gone, late, rather than hang the test.
constexpr std::chrono::seconds kLockHeld{3};

constexpr std::string_view kLockedOut =
    "locked by another process for more than 100 ms; its lines are dropped until the lock is let go";

TEST(JsonLinesFile, AppendsAtTheEndAndCreatesTheFile) {
  testing::TempDir temp;
  const auto file = temp.path() / "x.jsonl";
  ASSERT_TRUE(append_json_line_text(common::PrivateFolder(temp.path()), "x.jsonl", R"({"a":1})").has_value());
  ASSERT_TRUE(append_json_line_text(common::PrivateFolder(temp.path()), "x.jsonl", R"({"b":"中文"})").has_value());
  EXPECT_EQ(testing::read_lines(file), (std::vector<std::string>{R"({"a":1})", R"({"b":"中文"})"}));
  EXPECT_TRUE(testing::ends_with_complete_line(file));
}

TEST(JsonLinesFile, MissingFolderIsTheSystemsMessage) {
  testing::TempDir temp;
  EXPECT_EQ(append_json_line_text(common::PrivateFolder(temp.path() / "missing"), "x.jsonl", "{}").error().message, "No such file or directory");
}

// A link where the file should be is not written through, whatever it points at.
TEST(JsonLinesFile, ALinkInPlaceOfTheFileIsRefusedAndItsTargetLeftAlone) {
  testing::TempDir temp;
  testing::TempDir outside;
  testing::write_file_with_mode(outside.path() / "notes.txt", "the user's own notes\n", 0644);
  const testing::OutsideFile target(outside.path() / "notes.txt");
  std::filesystem::create_symlink(target.path(), temp.path() / "x.jsonl");

  const auto appended = append_json_line_text(common::PrivateFolder(temp.path()), "x.jsonl", R"({"a":1})");
  EXPECT_EQ(appended.has_value() ? "appended" : appended.error().message,
            "refused: a link stands where the program keeps its own folder or file");
  EXPECT_TRUE(target.unchanged());
}

// A write the file system cuts short (a full disk; here the file-size limit of a child process) leaves
// no fragment behind: what got in of the line is taken back, and the next line begins a line of its own.
TEST(JsonLinesFile, AWriteCutShortIsTakenBack) {
  testing::TempDir temp;
  const common::PrivateFolder folder(temp.path());
  const auto file = temp.path() / "x.jsonl";
  ASSERT_TRUE(append_json_line_text(folder, "x.jsonl", R"({"a":1})").has_value());
  const testing::ChildRun cut = testing::run_in_child_within(std::chrono::seconds(20), [&]() -> std::string {
    // With the signal ignored, a write past the limit is cut short at it, and the next one refused.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(std::filesystem::file_size(file)) + 8;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
      return "no file-size limit";
    }
    const auto appended = append_json_line_text(folder, "x.jsonl", R"({"b":"0123456789"})");
    return appended.has_value() ? "written whole" : appended.error().message;
  });
  ASSERT_EQ(cut.outcome, testing::ChildRun::Outcome::Finished) << testing::describe(cut.outcome);
  EXPECT_EQ(cut.result, "File too large");
  ASSERT_TRUE(append_json_line_text(folder, "x.jsonl", R"({"c":3})").has_value());
  EXPECT_EQ(testing::read_lines(file), (std::vector<std::string>{R"({"a":1})", R"({"c":3})"}));
}

// Threads of the same process, each with its own file handle, as the telemetry calls are made.
TEST(JsonLinesFile, ConcurrentWritersNeverMixTheirLines) {
  testing::TempDir temp;
  constexpr int kThreads = 8;
  constexpr int kLinesPerThread = 200;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kLinesPerThread; ++i) {
        // Lines from 60 bytes to well past a pipe buffer (4 KiB), with multi-byte characters.
        const std::string padding(static_cast<std::size_t>((i * 37) % 6000), 'x');
        const PerfTrace trace{.trace_id = fmt::format("trace-{}-{}", t, i), .task_id = "任务" + padding,
                              .result = "success"};
        TelemetryService::append_json_line(common::PrivateFolder(temp.path()), trace);
      }
    });
  }
  for (auto& writer : writers) {
    writer.join();
  }
  const auto file = temp.path() / "perf_traces.jsonl";
  EXPECT_TRUE(testing::ends_with_complete_line(file));
  const auto lines = testing::read_json_lines(file);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLinesPerThread));
  std::set<std::string> trace_ids;
  for (const auto& line : lines) {
    trace_ids.insert(line.at("trace_id").get<std::string>());
  }
  EXPECT_EQ(trace_ids.size(), lines.size());
}

// Another process holding the file's lock (`flock FILE sleep 300`, a copy of the program stopped in the
// middle of an append) costs the first line one short wait; while the lock stays the lines after it are
// dropped without waiting, and the first line through again counts them.
TEST(JsonLinesFile, ALockHeldByAnotherProcessCostsOneShortWaitAndTheLinesItDrops) {
  testing::TempDir temp;
  const common::PrivateFolder folder(temp.path());
  const auto file = temp.path() / "x.jsonl";
  testing::FileLockHeldElsewhere held(file, kLockHeld);

  const auto started = steady_clock::now();
  const auto first = append_json_line_text(folder, "x.jsonl", R"({"n":1})");
  const auto first_took = steady_clock::now() - started;
  ASSERT_FALSE(first.has_value()) << "written after " << (first_took / std::chrono::milliseconds(1)) << " ms";
  EXPECT_EQ(first.error().message, kLockedOut);
  EXPECT_EQ(first.error().locked_out, LockedOutLine::First);
  EXPECT_GE(first_took, kTelemetryLockWait);

  constexpr int kLinesWhileLocked = 10;
  const auto again_started = steady_clock::now();
  for (int n = 0; n < kLinesWhileLocked; ++n) {
    const auto again = append_json_line_text(folder, "x.jsonl", R"({"n":2})");
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().locked_out, LockedOutLine::Again);
  }
  EXPECT_LT(steady_clock::now() - again_started, kLinesWhileLocked * kTelemetryLockWait / 2) << "they waited";

  held.release();
  const auto through = append_json_line_text(folder, "x.jsonl", R"({"n":3})");
  ASSERT_TRUE(through.has_value()) << through.error().message;
  EXPECT_EQ(through->dropped_before, 1u + kLinesWhileLocked);
  const auto next = append_json_line_text(folder, "x.jsonl", R"({"n":4})");
  ASSERT_TRUE(next.has_value()) << next.error().message;
  EXPECT_EQ(next->dropped_before, 0u);
  EXPECT_EQ(testing::read_lines(file), (std::vector<std::string>{R"({"n":3})", R"({"n":4})"}));
}

// Threads of the blocking pool that append while another process holds the lock are each held about one
// wait, not one wait for every thread ahead of them: one of them waits and says so, the others find
// the file known locked.
TEST(JsonLinesFile, ThreadsMeetingALockHeldElsewhereWaitForItOnlyOnce) {
  testing::TempDir temp;
  const common::PrivateFolder folder(temp.path());
  const testing::FileLockHeldElsewhere held(temp.path() / "x.jsonl", kLockHeld);
  constexpr int kThreads = 4;
  std::vector<std::expected<JsonLineWritten, JsonLineFailure>> outcomes(kThreads);
  const auto started = steady_clock::now();
  {
    std::vector<std::jthread> appenders;
    for (int t = 0; t < kThreads; ++t) {
      appenders.emplace_back([&, t] { outcomes[t] = append_json_line_text(folder, "x.jsonl", R"({"a":1})"); });
    }
  }
  const auto took = steady_clock::now() - started;
  int first = 0;
  for (const auto& outcome : outcomes) {
    ASSERT_FALSE(outcome.has_value());
    first += outcome.error().locked_out == LockedOutLine::First ? 1 : 0;
  }
  EXPECT_EQ(first, 1);
  EXPECT_LT(took, (kThreads - 1) * kTelemetryLockWait) << "each thread waited in turn";
}

}  // namespace
}  // namespace talvoro::core
