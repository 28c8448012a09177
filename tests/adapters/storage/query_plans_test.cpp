// The statements that run after every task, or for every page, must find their rows through an index,
// so that their cost does not grow with the number of stored rows.

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "adapters/storage/dictionary_rows.hpp"
#include "adapters/storage/history_rows.hpp"
#include "adapters/storage/trace_rows.hpp"
#include "support/sqlite_file.hpp"
#include "support/storage_sandbox.hpp"

namespace talvoro::testing {
namespace {

namespace storage = adapters::storage;
using ::testing::AllOf;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Not;

class QueryPlansTest : public StorageSandbox, public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(open_and_migrate(&db_)); }

  // The detail column of every step of the statement's plan.
  std::vector<std::string> plan(std::string_view sql) {
    std::vector<std::string> details;
    for (const auto& row : query_rows(db_file(), "EXPLAIN QUERY PLAN " + std::string(sql))) {
      details.push_back(row.at(3));
    }
    EXPECT_FALSE(details.empty()) << sql;
    return details;
  }

  std::shared_ptr<storage::DatabaseManager> db_;
};

TEST_F(QueryPlansTest, LookupsByIdUseTheRowId) {
  for (const std::string_view sql :
       {std::string_view(storage::history_sql::kById), std::string_view(storage::trace_sql::kById),
        std::string_view(storage::dictionary_sql::kById), storage::history_sql::kDeleteById,
        storage::dictionary_sql::kSetEnabled}) {
    EXPECT_THAT(plan(sql), Each(HasSubstr("USING INTEGER PRIMARY KEY"))) << sql;
  }
}

TEST_F(QueryPlansTest, NewestFirstListingsWalkTheRowIdBackwardsWithoutSorting) {
  for (const std::string_view sql : {std::string_view(storage::history_sql::kRecent),
                                     std::string_view(storage::trace_sql::kRecent)}) {
    EXPECT_THAT(plan(sql), Each(AllOf(HasSubstr("SCAN"), Not(HasSubstr("TEMP B-TREE"))))) << sql;
  }
}

TEST_F(QueryPlansTest, LookupsByTraceOrTermUseTheirIndex) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {storage::history_sql::kNewestOfTrace, "USING INDEX idx_history_records_trace_id"},
      {storage::history_sql::kUpdateTextByTrace, "USING INDEX idx_history_records_trace_id"},
      {storage::history_sql::kUpdateOutputByTrace, "USING INDEX idx_history_records_trace_id"},
      {storage::history_sql::kFillTraceLlmProvider, "USING INDEX idx_perf_traces_trace_id"},
      {storage::dictionary_sql::kOldestAutoOfTerm, "USING INDEX idx_dictionary_entries_term"},
      {storage::dictionary_sql::kTermExists, "USING INDEX idx_dictionary_entries_term"},
  };
  for (const auto& [sql, index] : cases) {
    EXPECT_THAT(plan(sql), Each(AllOf(HasSubstr(index), Not(HasSubstr("TEMP B-TREE"))))) << sql;
  }
}

// The clean-up runs after every archived task: with nothing to clear it must not read the table.
TEST_F(QueryPlansTest, TheExpiredTextCleanUpVisitsOnlyRowsStillHoldingText) {
  EXPECT_THAT(plan(storage::history_sql::kClearExpiredText),
              Each(HasSubstr("USING INDEX idx_history_records_text_created_at")));
}

}  // namespace
}  // namespace talvoro::testing
