// The failure paths of the archive writes: each is logged with its own line, what it could not store
// is not announced, and a failed update is not followed by an insert.

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/runtime/archive_writes.hpp"
#include "support/doubles/history_doubles.hpp"
#include "support/event_recorder.hpp"
#include "support/lock_held_elsewhere.hpp"
#include "support/log_capture.hpp"
#include "support/system_call_filter.hpp"
#include "support/temp_dir.hpp"
#include "support/time_limit.hpp"

namespace talvoro::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

core::TaskArchive text_result_archive() {
  core::TaskArchive archive;
  archive.trace_id = "trace-f";
  archive.task_id = "trace-f-result";
  archive.perf.trace_id = "trace-f";
  archive.perf.result = "help_me_do_completed";
  archive.final_text = "整理好的要点";
  archive.output_chars = 6;
  return archive;
}

class ArchiveWritesTest : public ::testing::Test {
 protected:
  LogCapture log;
  TempDir telemetry_dir;
  framework::AppHandle app;
  EventRecorder events{app};
  std::shared_ptr<FakeHistoryStore> history = std::make_shared<FakeHistoryStore>();
};

TEST_F(ArchiveWritesTest, AFailedHistoryRowIsLoggedAndNothingIsAnnounced) {
  history->insert_result = std::unexpected(std::string("数据库锁定失败: poisoned"));
  const app::ArchiveSinks sinks{std::make_shared<core::TelemetryService>(common::PrivateFolder(telemetry_dir.path())), history, app};
  app::write_archive_blocking(sinks, text_result_archive());

  EXPECT_THAT(log.lines(), ElementsAre("[history] save_from_archive failed: 数据库锁定失败: poisoned",
                                       "[telemetry] PerfTrace (JSONL-only): trace_id=trace-f, status=Success"));
  EXPECT_EQ(events.size(), 0u);
}

// The trace's file held locked by another process: the history row is stored and announced all the same,
// and it is stored before the trace's line waits for the lock, so that the stop's drain never finds the
// row still queued behind that wait. The holder lets go by itself after a few seconds, so that a line
// waiting for it without a bound returns, late, rather than hang the test.
TEST_F(ArchiveWritesTest, TheHistoryRowIsStoredBeforeTheTraceLineWaitsForALockHeldElsewhere) {
  const FileLockHeldElsewhere held(telemetry_dir.path() / "perf_traces.jsonl", std::chrono::seconds(3));
  const app::ArchiveSinks sinks{std::make_shared<core::TelemetryService>(common::PrivateFolder(telemetry_dir.path())), history, app};
  app::write_archive_blocking(sinks, text_result_archive());

  EXPECT_THAT(log.lines(),
              ElementsAre("[runtime] history saved id=1 status=Success",
                          "[telemetry] 写入 " + (telemetry_dir.path() / "perf_traces.jsonl").string() +
                              " 失败: locked by another process for more than 100 ms; its lines are dropped until "
                              "the lock is let go",
                          "[telemetry] PerfTrace 写入失败: trace_id=trace-f, status=Success"));
  EXPECT_THAT(events.names(), ElementsAre("history_record_added"));
}

// A full disk (here a file-size limit that lets no file grow, in a child) refuses the trace's line, and
// without a database the trace has no row either: the log line says that neither was written.
TEST_F(ArchiveWritesTest, ATraceLineAFullDiskRefusedIsNotSaidToBeWritten) {
  const app::ArchiveSinks sinks{std::make_shared<core::TelemetryService>(common::PrivateFolder(telemetry_dir.path())), history, app};
  const auto run = run_in_child_within(std::chrono::seconds(20), [&]() -> std::string {
    if (!refuse_file_growth_past(0)) {
      return "no file-size limit";
    }
    app::write_archive_blocking(sinks, text_result_archive());
    const auto said = log.with_prefix("[telemetry] PerfTrace");
    return said.size() == 1 ? said[0] : fmt::format("{} lines", said.size());
  });
  ASSERT_EQ(run.outcome, ChildRun::Outcome::Finished) << describe(run.outcome);
  EXPECT_EQ(run.result, "[telemetry] PerfTrace 写入失败: trace_id=trace-f, status=Success");
}

// A history row that finds the database busy is tried again after pauses that double up to a second,
// so that a lock answered at once does not spin; it is written once the lock goes, and fails as it
// stands when the writes are given up meanwhile. A failure other than busy fails at once.
struct BusyRowCase {
  std::string label;
  std::vector<std::expected<std::int64_t, std::string>> first_answers;
  int pauses_granted;  // the pause after that many is given up
  std::vector<std::chrono::milliseconds> pauses;
  std::vector<std::string> history_lines;
};

void PrintTo(const BusyRowCase& c, std::ostream* os) { *os << c.label; }

class BusyRowTest : public ArchiveWritesTest, public ::testing::WithParamInterface<BusyRowCase> {};

const std::string kBusy = "插入历史记录失败: database is locked";
const std::string kWaits =
    "[history] database is locked by another process; the row of trace_id=trace-f keeps its place on the serial lane "
    "until the lock is let go";

TEST_P(BusyRowTest, WaitsForTheLockOrFailsAsItStands) {
  const BusyRowCase& c = GetParam();
  history->first_insert_results.assign(c.first_answers.begin(), c.first_answers.end());
  std::vector<std::chrono::milliseconds> pauses;
  const app::BusyPause pause = [&](std::chrono::milliseconds next) {
    pauses.push_back(next);
    return static_cast<int>(pauses.size()) <= c.pauses_granted;
  };
  const app::ArchiveSinks sinks{std::make_shared<core::TelemetryService>(common::PrivateFolder(telemetry_dir.path())),
                                history, app, pause};
  app::write_archive_blocking(sinks, text_result_archive());
  EXPECT_EQ(pauses, c.pauses);
  EXPECT_EQ(log.with_prefix("[history]"), c.history_lines);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, BusyRowTest,
    ::testing::Values(
        BusyRowCase{"written_once_the_lock_goes",
                    {std::unexpected(kBusy), std::unexpected(kBusy), std::unexpected(kBusy)},
                    100,
                    {std::chrono::milliseconds(50), std::chrono::milliseconds(100), std::chrono::milliseconds(200)},
                    {kWaits}},
        BusyRowCase{"never_faster_than_a_second",
                    std::vector<std::expected<std::int64_t, std::string>>(8, std::unexpected(kBusy)),
                    100,
                    {std::chrono::milliseconds(50), std::chrono::milliseconds(100), std::chrono::milliseconds(200),
                     std::chrono::milliseconds(400), std::chrono::milliseconds(800), std::chrono::milliseconds(1000),
                     std::chrono::milliseconds(1000), std::chrono::milliseconds(1000)},
                    {kWaits}},
        BusyRowCase{"given_up",
                    std::vector<std::expected<std::int64_t, std::string>>(8, std::unexpected(kBusy)),
                    1,
                    {std::chrono::milliseconds(50), std::chrono::milliseconds(100)},
                    {kWaits, "[history] save_from_archive failed: " + kBusy}},
        BusyRowCase{"another_failure",
                    {std::unexpected(std::string("插入历史记录失败: disk I/O error"))},
                    100,
                    {},
                    {"[history] save_from_archive failed: 插入历史记录失败: disk I/O error"}}),
    [](const ::testing::TestParamInfo<BusyRowCase>& info) { return info.param.label; });

struct TextResultFailure {
  std::string label;
  app::TextResultUpdate update;
  bool update_fails;  // else the trace has no row and the insert fails
  std::vector<std::string> calls;
  std::string line;
};

void PrintTo(const TextResultFailure& c, std::ostream* os) { *os << c.label; }

class TextResultFailureTest : public ArchiveWritesTest, public ::testing::WithParamInterface<TextResultFailure> {};

TEST_P(TextResultFailureTest, IsLoggedWithItsFormAndNothingIsAnnounced) {
  const TextResultFailure& c = GetParam();
  if (c.update_fails) {
    history->update_result = std::unexpected(std::string("更新失败"));
  } else {
    history->insert_result = std::unexpected(std::string("更新失败"));
  }
  app::write_text_result_blocking(*history, app, text_result_archive(), c.update);
  EXPECT_EQ(history->calls, c.calls);
  EXPECT_THAT(log.lines(), ElementsAre(c.line));
  EXPECT_EQ(events.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, TextResultFailureTest,
    ::testing::Values(
        TextResultFailure{"text_update", app::TextResultUpdate::FullText, true, {"update_history_text_by_trace"},
                          "[runtime] history update failed: 更新失败"},
        TextResultFailure{"text_fallback", app::TextResultUpdate::FullText, false,
                          {"update_history_text_by_trace", "insert_history"},
                          "[runtime] history fallback save failed: 更新失败"},
        TextResultFailure{"output_update", app::TextResultUpdate::OutputOnly, true,
                          {"update_history_output_by_trace"}, "[runtime] history output update failed: 更新失败"},
        TextResultFailure{"output_fallback", app::TextResultUpdate::OutputOnly, false,
                          {"update_history_output_by_trace", "insert_history"},
                          "[runtime] history output fallback save failed: 更新失败"}),
    [](const ::testing::TestParamInfo<TextResultFailure>& info) { return info.param.label; });

TEST_F(ArchiveWritesTest, TheLazyCleanUpLogsAFailureAndClearedRowsButNotANoOp) {
  app::clear_expired_history_text_logged(*history, 3600);
  EXPECT_THAT(log.lines(), IsEmpty());
  history->clear_expired_result = 3;
  app::clear_expired_history_text_logged(*history, 86400);
  history->clear_expired_result = std::unexpected(std::string("清理过期历史正文失败: disk I/O error"));
  app::clear_expired_history_text_logged(*history, 604800);
  EXPECT_THAT(log.lines(), ElementsAre("[history] lazy cleaned expired text rows=3 retention_secs=86400",
                                       "[history] lazy cleanup failed: 清理过期历史正文失败: disk I/O error"));
  EXPECT_THAT(history->retention_seconds_asked, ElementsAre(3600, 86400, 604800));
}

}  // namespace
}  // namespace talvoro::testing
