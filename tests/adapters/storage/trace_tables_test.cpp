/*
 * Checks how traces and error logs travel through the database manager into a real SQLite file and
 * back. Tests build a finished archive, adjust it where needed, insert it and compare the row read
 * by id or from the listing. Where the manager's own calls can't produce the wanted state, raw SQL
 * on the same file plants odd rows, reads columns directly or installs triggers that make inserts
 * fail. The manager must be opened and migrated first, because the raw statements rely on its
 * tables.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/sqlite_file.hpp"
#include "support/storage_sandbox.hpp"

namespace talvoro::testing {
namespace {

using core::DebugTraceRow;
using core::TaskArchive;
using core::PerfTrace;
using ::testing::ElementsAre;

// The stamps are chosen so that every stored duration differs: recognition 03.010 to 03.900 is 890
// ms, organizing 03.900 to 05.400 is 1500 ms, and the whole run from 00.000 to 05.400 is 5400 ms.
// No injection stamps are set, so that duration has to stay empty.
TaskArchive finished_trace(std::string trace_id) {
  return TaskArchive{
      .perf = PerfTrace{.trace_id = std::move(trace_id),
                        .task_id = "task-1",
                        .press_type = core::PressType::Long,
                        .record_start_at = "2025-03-01T10:00:00.000+08:00",
                        .record_end_at = "2025-03-01T10:00:03.000+08:00",
                        .asr_start_at = "2025-03-01T10:00:03.010+08:00",
                        .asr_end_at = "2025-03-01T10:00:03.900+08:00",
                        .organize_start_at = "2025-03-01T10:00:03.900+08:00",
                        .organize_end_at = "2025-03-01T10:00:05.400+08:00",
                        .result = "long_organize_result_card"},
      .asr_provider = "volc",
      .rewrite_provider = "qwen",
      .prompt_version = "long-v3",
      .route = core::RouteDecision{.confidence = 1.0F, .domain = core::Domain::Creative,
                                   .scene = core::Scene::Document},
  };
}

// The sandbox is a base class and db_ a member, so the manager reference is released before the
// sandbox is torn down.
class TraceTablesTest : public StorageSandbox, public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so the tests can use db_ without
  // checking it.
  void SetUp() override { ASSERT_TRUE(open_and_migrate(&db_)); }

  std::shared_ptr<adapters::storage::DatabaseManager> db_;
};

TEST_F(TraceTablesTest, StoredTraceReadsBackWithItsDurations) {
  auto id = db_->insert_perf_trace_from_archive_blocking(finished_trace("trace-a"));
  ASSERT_TRUE(id.has_value()) << id.error();
  auto row = db_->query_debug_trace_by_id_blocking(*id);
  ASSERT_TRUE(row.has_value()) << row.error();
  // Enum values come back as lower-case words, and the archive's rewrite_provider comes back as
  // llm_provider. The archive carries no created_at, so the expected row borrows the one just
  // read; the check after this one covers it.
  EXPECT_EQ(*row, (DebugTraceRow{.id = *id, .trace_id = "trace-a", .task_id = "task-1", .press_type = "long",
                                 .result = "long_organize_result_card", .error_code = std::nullopt,
                                 .asr_duration_ms = 890, .organize_duration_ms = 1500,
                                 .inject_duration_ms = std::nullopt, .total_duration_ms = 5400,
                                 .asr_provider = "volc", .llm_provider = "qwen", .route_domain = "creative",
                                 .route_scene = "document", .prompt_version = "long-v3",
                                 .created_at = row->created_at}));
  EXPECT_FALSE(row->created_at.empty());
}

TEST_F(TraceTablesTest, TraceWithoutRouteStoresNoRouteWords) {
  // The rest of the archive stays as in a finished run, so the empty route columns can come only
  // from the cleared route.
  TaskArchive failed = finished_trace("trace-f");
  failed.route = std::nullopt;
  failed.perf.result = "failed:ERR_ASR_009";
  failed.perf.error_code = "ERR_ASR_009";
  const std::int64_t id = db_->insert_perf_trace_from_archive_blocking(failed).value();
  const DebugTraceRow row = db_->query_debug_trace_by_id_blocking(id).value();
  EXPECT_EQ(row.route_domain, std::nullopt);
  EXPECT_EQ(row.route_scene, std::nullopt);
  EXPECT_EQ(row.error_code, "ERR_ASR_009");
}

TEST_F(TraceTablesTest, UnreadableRowsReadWithDefaults) {
  // The row has NULL texts, a blob where a time belongs, and a recognition that ends one second
  // before it starts. The read must still succeed: the negative span becomes 0 rather than -1000,
  // and the other fields keep their defaults.
  execute_sql(db_file(), "INSERT INTO perf_traces (id, trace_id, record_start_at, asr_start_at, asr_end_at, created_at) "
                         "VALUES (4, NULL, X'01', '2025-03-01T10:00:02.000+08:00', '2025-03-01T10:00:01.000+08:00', NULL)");
  EXPECT_EQ(db_->query_debug_trace_by_id_blocking(4).value(),
            (DebugTraceRow{.id = 4, .asr_duration_ms = 0}));
}

TEST_F(TraceTablesTest, ListingIsNewestFirstUpToTheLimit) {
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(db_->insert_perf_trace_from_archive_blocking(finished_trace("trace-" + std::to_string(i))));
  }
  // A limit of 0 is a valid request that yields an empty list, not an error.
  EXPECT_TRUE(db_->query_debug_traces_blocking(0)->empty());
  const auto rows = db_->query_debug_traces_blocking(2);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 2u);
  // Traces 0 to 3 went in in that order, so a limit of 2 keeps 3 and 2 and drops the older ones.
  EXPECT_EQ((*rows)[0].trace_id, "trace-3");
  EXPECT_EQ((*rows)[1].trace_id, "trace-2");
}

TEST_F(TraceTablesTest, MissingTraceIsAnErrorWithTheId) {
  EXPECT_EQ(db_->query_debug_trace_by_id_blocking(9).error(), "查询 debug_trace id=9 失败: Query returned no rows");
}

TEST_F(TraceTablesTest, ErrorLogRowsKeepTheirSevenColumns) {
  const core::NewErrorLogRow row{.trace_id = "trace-e", .error_code = "ERR_LLM_002", .stage = "runtime",
                                 .severity = "warning", .message = "timeout", .details_json = R"({"a":1})"};
  const std::int64_t id = db_->insert_error_log_blocking(row).value();
  // The columns are read with plain SQL, independent of the manager's own mapping. task_id was
  // never set, so it must be a real NULL, which query_rows shows as the text NULL; created_at
  // varies from run to run, so just its presence is compared.
  EXPECT_THAT(query_rows(db_file(), "SELECT id, trace_id, task_id, error_code, stage, severity, message, details_json, "
                                    "created_at IS NOT NULL FROM error_logs"),
              ElementsAre(ElementsAre(std::to_string(id), "trace-e", "NULL", "ERR_LLM_002", "runtime", "warning",
                                      "timeout", R"({"a":1})", "1")));
}

TEST_F(TraceTablesTest, FailedInsertsCarryTheirStep) {
  // RAISE(ABORT) makes SQLite refuse the insert with a chosen message, so the test can expect an
  // exact text: the failing step first, then the database's own words.
  execute_sql(db_file(),
              "CREATE TRIGGER no_trace BEFORE INSERT ON perf_traces BEGIN SELECT RAISE(ABORT, 'disk is full'); END;"
              "CREATE TRIGGER no_error BEFORE INSERT ON error_logs BEGIN SELECT RAISE(ABORT, 'disk is full'); END;");
  EXPECT_EQ(db_->insert_perf_trace_from_archive_blocking(finished_trace("t")).error(),
            "插入 perf_trace 失败: disk is full");
  EXPECT_EQ(db_->insert_error_log_blocking(core::NewErrorLogRow{}).error(), "插入 error_log 失败: disk is full");
}

}  // namespace
}  // namespace talvoro::testing
