// Telemetry over a real database: the JSON lines and the rows of a finished task, read back the way
// the pages see them.

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/domain_models/history_record.hpp"
#include "core/history_service/history_service.hpp"
#include "core/telemetry_service/telemetry_service.hpp"
#include "support/json_lines.hpp"
#include "support/log_capture.hpp"
#include "support/manual_clock.hpp"
#include "support/sqlite_file.hpp"
#include "support/storage_sandbox.hpp"

namespace talvoro::testing {
namespace {

using common::json::dump;
using core::TelemetryService;
using ::testing::ElementsAre;

// Holds a single code on purpose, so that a different code takes the path for errors the catalogue
// does not know.
core::ErrorCatalogue catalogue() {
  return {{"ERR_LLM_002",
           core::ErrorDefinition{.code = "ERR_LLM_002", .name = "llm_timeout", .category = "llm", .severity = "warning",
                                 .user_message = "整理超时，已插入原文", .default_action = "insert_raw"}}};
}

// Joins a migrated sandbox database, a clock set by hand and a telemetry service writing to both a
// JSON lines file and the database. The members are destroyed in reverse order, so telemetry_ goes
// first, while the database handle and the clock still exist.
class TelemetryDatabaseTest : public StorageSandbox, public ::testing::Test {
 protected:
  // The database has to be open before the service is built, because db_ is handed to its
  // constructor; that is why telemetry_ is an optional filled in here.
  void SetUp() override {
    ASSERT_TRUE(open_and_migrate(&db_));
    telemetry_.emplace(common::PrivateFolder(telemetry_dir()), db_, clock_);
    telemetry_->set_error_codes(catalogue());
  }

  std::filesystem::path telemetry_dir() const { return data_dir() / "dictavo" / "telemetry"; }

  std::shared_ptr<adapters::storage::DatabaseManager> db_;
  // This second count is 2026-12-15 11:22:16 UTC; with the eight-hour offset the lines are stamped
  // 19:22:16+08:00, which the first test expects literally.
  ManualClock clock_{std::chrono::system_clock::time_point{std::chrono::seconds{1'797'333'736}}, std::chrono::hours{8}};
  std::optional<TelemetryService> telemetry_;
};

TEST_F(TelemetryDatabaseTest, ErrorRowsTakeSeverityAndDetailsFromTheCatalogue) {
  LogCapture log;
  // A listed code: severity "warning" comes from the catalogue entry, and its category, default
  // action and user message become the details JSON. The plain English message is kept as it is.
  telemetry_->record_error_blocking(core::ErrorLog{.trace_id = "trace-1", .task_id = "task-1",
                                                   .error_code = "ERR_LLM_002", .stage = "runtime",
                                                   .message = "rewrite timed out after 8000ms"});
  // An unlisted code falls back to severity "error" with no details, and the ids left out are
  // expected as NULL. The dictated sentence is replaced by its length, counted in characters: 33,
  // where its UTF-8 bytes would be 99.
  telemetry_->record_error_blocking(core::ErrorLog{.error_code = "ERR_UNLISTED", .stage = "runtime",
                                                   .message = "把这段话原样发给客户告诉他们我们下周一之前一定会完成全部的交付工作"});
  EXPECT_THAT(query_rows(db_file(), "SELECT trace_id, task_id, error_code, stage, severity, message, details_json "
                                    "FROM error_logs ORDER BY id"),
              ElementsAre(ElementsAre("trace-1", "task-1", "ERR_LLM_002", "runtime", "warning",
                                      "rewrite timed out after 8000ms",
                                      R"({"category":"llm","default_action":"insert_raw","user_message":"整理超时，已插入原文"})"),
                          ElementsAre("NULL", "NULL", "ERR_UNLISTED", "runtime", "error", "redacted_message len=33",
                                      "NULL")));
  EXPECT_TRUE(log.contains("[telemetry] error_log 写入成功: id=1, code=ERR_LLM_002"));
  EXPECT_TRUE(log.contains("[telemetry] error_log 写入成功: id=2, code=ERR_UNLISTED"));

  // The file must agree with the table: two lines in call order, with the sentence redacted in the
  // line as well as in the row.
  const auto lines = read_json_lines(telemetry_dir() / "error_logs.jsonl");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].at("timestamp"), "2026-12-15T19:22:16+08:00");
  EXPECT_EQ(lines[1].at("message"), "redacted_message len=33");
}

TEST_F(TelemetryDatabaseTest, FailedErrorRowIsLoggedAfterTheLineIsWritten) {
  // The trigger makes SQLite refuse the insert with a known text, which must reappear at the end
  // of the logged message.
  execute_sql(db_file(), "CREATE TRIGGER no_error BEFORE INSERT ON error_logs BEGIN SELECT RAISE(ABORT, 'disk is full'); END;");
  LogCapture log;
  // The test gets no result from this call, so the log is where it looks for the failed row. The
  // line must be there even though the row is not.
  telemetry_->record_error_blocking(core::ErrorLog{.error_code = "ERR_LLM_002", .stage = "runtime", .message = "m"});
  EXPECT_TRUE(log.contains("[telemetry] error_log DB 写入失败: 插入 error_log 失败: disk is full"));
  EXPECT_EQ(read_json_lines(telemetry_dir() / "error_logs.jsonl").size(), 1u);
}

TEST_F(TelemetryDatabaseTest, FailedTraceRowIsTheCallersErrorAfterTheLineIsWritten) {
  execute_sql(db_file(), "CREATE TRIGGER no_trace BEFORE INSERT ON perf_traces BEGIN SELECT RAISE(ABORT, 'disk is full'); END;");
  // Unlike an error record, a trace answers with two separate results: whether the line was
  // written, and the stored row or its error. Here the first succeeds and the second carries the
  // trigger's text.
  const auto stored = telemetry_->record_trace_from_archive_blocking(
      core::TaskArchive{.perf = core::PerfTrace{.trace_id = "t", .task_id = "k", .result = "success"}});
  EXPECT_TRUE(stored.line_written);
  EXPECT_EQ(stored.row.error(), "插入 perf_trace 失败: disk is full");
  EXPECT_EQ(read_json_lines(telemetry_dir() / "perf_traces.jsonl").size(), 1u);
}

// A trace line the file refuses (here a folder in its place) still leaves the row, and the answer says
// that the line is missing.
TEST_F(TelemetryDatabaseTest, ARefusedTraceLineIsToldApartFromTheStoredRow) {
  // A directory at the file's path cannot be opened for writing, so the line fails while the
  // database stays usable.
  std::filesystem::create_directories(telemetry_dir() / "perf_traces.jsonl");
  const auto stored = telemetry_->record_trace_from_archive_blocking(
      core::TaskArchive{.perf = core::PerfTrace{.trace_id = "t", .task_id = "k", .result = "success"}});
  EXPECT_FALSE(stored.line_written);
  // The streamed error() is evaluated only when the assertion fails, so it is not called on a
  // result that holds a row.
  ASSERT_TRUE(stored.row.has_value()) << stored.row.error();
  EXPECT_EQ(stored.row->trace_id, "t");
}

// A finished short dictation, persisted as the runtime does, then read back by the history page and
// the timing page.
TEST_F(TelemetryDatabaseTest, FinishedTaskIsPersistedAndReadBackAsThePagesSeeIt) {
  // Each stage starts where the previous one ends, which makes the expected durations easy to
  // check: 12.400 to 12.950 is 550 ms of recognition, then 750 ms of rewriting and 120 ms of
  // insertion. With the 2400 ms of recording before them, the total from 10.000 to 13.820 is 3820
  // ms.
  const core::PerfTrace perf{.trace_id = "trace-9f2c", .task_id = "task-51aa", .press_type = core::PressType::Short,
                             .record_start_at = "2026-12-15T19:22:10.000+08:00",
                             .record_end_at = "2026-12-15T19:22:12.400+08:00",
                             .asr_start_at = "2026-12-15T19:22:12.400+08:00",
                             .asr_end_at = "2026-12-15T19:22:12.950+08:00",
                             .organize_start_at = "2026-12-15T19:22:12.950+08:00",
                             .organize_end_at = "2026-12-15T19:22:13.700+08:00",
                             .inject_start_at = "2026-12-15T19:22:13.700+08:00",
                             .inject_end_at = "2026-12-15T19:22:13.820+08:00",
                             .result = "success"};
  // Ids and press type are copied from the trace so that both rows describe one task. The duration
  // and character count are given by hand and must fit the rest: 3820 ms is the span of the stamps
  // above, and the final text has 12 characters including its full stop.
  const core::TaskArchive archive{
      .output_chars = 12,
      .duration_ms = 3820,
      .trace_id = perf.trace_id,
      .task_id = perf.task_id,
      .focus = core::FocusSnapshot{.app_name = "Slack", .app_executable = "com.tinyspeck.slackmacgap",
                                   .window_title = ""},
      .perf = perf,
      .raw_asr_text = "嗯我们明天下午三点开会吧",
      .final_text = "我们明天下午三点开会吧。",
      .asr_provider = "volc_stream",
      .rewrite_provider = "qwen-turbo",
      .prompt_version = "short-v2",
      .route = core::RouteDecision{.confidence = 0.8F, .domain = core::Domain::General,
                                   .scene = core::Scene::ChatReply},
      .status = core::HistoryStatus::Success,
      .press_type = perf.press_type,
      .length_hint = core::LengthHint::Normal,
  };

  // The whole archive goes in, not just the trace, because the providers, route and prompt version
  // in the timing payload are set on the archive and not on perf.
  auto trace = telemetry_->record_trace_from_archive_blocking(archive).row;
  ASSERT_TRUE(trace.has_value()) << trace.error();
  auto history_id = db_->insert_history_blocking(archive);
  ASSERT_TRUE(history_id.has_value()) << history_id.error();

  // The "history_record_added" payload and the history list.
  auto record = db_->query_history_by_id_blocking(*history_id);
  ASSERT_TRUE(record.has_value()) << record.error();
  // The test cannot know this stamp beforehand, so it is taken from the record and spliced into
  // the expected JSON; the other fields are compared literally.
  const std::string created_at = record->created_at.value_or("");
  // The payload carries a flag and a preview of the text, but neither the raw recognition text nor
  // the focused application. Style is null because the route sets none.
  EXPECT_EQ(dump(core::to_json(core::SafeHistoryRecord::from(*record))),
            R"({"id":1,"trace_id":"trace-9f2c","task_id":"task-51aa","press_type":"short","domain":"general",)"
            R"("scene":"chat_reply","style":null,"prompt_version":"short-v2","duration_ms":3820,"output_chars":12,)"
            R"("status":"success","error_code":null,"created_at":")" + created_at +
                R"(","has_text":true,"text_preview":"我们明天下午三点开会吧。"})");
  // The list must return the record exactly as the lookup by id did, so the two queries have to
  // fill the same fields.
  const auto listed = db_->query_recent_history_blocking(50);
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(*listed, std::vector<core::HistoryRecord>{*record});
  EXPECT_EQ(core::HistoryService(db_).get_text_blocking(*history_id)->final_text, "我们明天下午三点开会吧。");

  // The "debug_trace_updated" payload and the timing list.
  EXPECT_EQ(dump(core::to_json(*trace)),
            R"({"id":1,"trace_id":"trace-9f2c","task_id":"task-51aa","press_type":"short","result":"success",)"
            R"("error_code":null,"asr_duration_ms":550,"organize_duration_ms":750,"inject_duration_ms":120,)"
            R"("total_duration_ms":3820,"asr_provider":"volc_stream","llm_provider":"qwen-turbo",)"
            R"("route_domain":"general","route_scene":"chat_reply","prompt_version":"short-v2","created_at":")" +
                trace->created_at + R"("})");
  // The row handed back when the trace was recorded must equal the one the list reads later; a
  // page updated from the payload then shows what a reload would.
  EXPECT_EQ(db_->query_debug_traces_blocking(50).value(), std::vector<core::DebugTraceRow>{*trace});

  // The trace line, as written.
  const auto lines = read_lines(telemetry_dir() / "perf_traces.jsonl");
  ASSERT_EQ(lines.size(), 1u);
  // Compared as raw text and not as parsed JSON, so a change in key order or spacing fails too.
  // The result "success" passes through unredacted.
  EXPECT_EQ(lines[0], dump(core::to_json(perf)));
}

TEST_F(TelemetryDatabaseTest, TraceResultIsRedactedInTheLineAndTheRow) {
  // Free text in the result field is replaced by a fixed word, without the length that error
  // messages keep. Both outputs are checked, since redacting only one would leave the sentence in
  // the other.
  const auto stored = telemetry_->record_trace_from_archive_blocking(core::TaskArchive{
      .perf = core::PerfTrace{.trace_id = "t", .task_id = "k", .result = "明天下午三点开会"}}).row;
  ASSERT_TRUE(stored.has_value()) << stored.error();
  EXPECT_EQ(stored->result, "redacted_result");
  // at(0) throws when no line was written, which fails the test instead of reading past the end.
  EXPECT_EQ(read_json_lines(telemetry_dir() / "perf_traces.jsonl").at(0).at("result"), "redacted_result");
}

}  // namespace
}  // namespace talvoro::testing
