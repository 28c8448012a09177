/*
 * Checks how history records are written, read, updated, cleared and deleted in a migrated SQLite
 * database file. SetUp opens the database for each test, and the tests then reach it in two ways:
 * through db_, whose methods are being tested, and through db_file() with plain SQL, which ages
 * rows, plants odd values, adds triggers and looks at raw columns. archived_task supplies a
 * complete row that a test changes where it needs to, and insert and read carry it into the table
 * and back. Tests that read a fixed id such as 1 or 3 rely on ids starting at 1 in an empty table.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/history_service/history_service.hpp"
#include "support/log_capture.hpp"
#include "support/sqlite_file.hpp"
#include "support/storage_sandbox.hpp"

namespace talvoro::testing {
namespace {

using core::HistoryRecord;
using core::HistoryStatus;
using core::TaskArchive;
using ::testing::ElementsAre;

// Returns a successful task with text, route, style and duration filled in, so a test only has to
// change the fields it is about. output_chars and error_code are left unset; a count of 7 in later
// checks comes from the seven characters of final_text.
TaskArchive archived_task(std::string trace_id) {
  return TaskArchive{
      .duration_ms = 5230,
      .trace_id = std::move(trace_id),
      .task_id = "task-1",
      .focus = core::FocusSnapshot{.app_name = "WeChat", .app_executable = "com.tencent.xinWeChat",
                                   .window_title = "张三"},
      .raw_asr_text = "嗯那个明天上午开会",
      .final_text = "明天上午开会。",
      .prompt_version = "p-7",
      .route = core::RouteDecision{.confidence = 0.9F, .domain = core::Domain::CustomerService,
                                   .scene = core::Scene::ChatReply},
      .status = HistoryStatus::Success,
      .press_type = core::PressType::Long,
      .style = core::StyleId::HighEq,
  };
}

class HistoryTableTest : public StorageSandbox, public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp keeps the test body from running, so the tests can use db_ without
  // checking it.
  void SetUp() override { ASSERT_TRUE(open_and_migrate(&db_)); }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value; after a failure
  // the id is 0. The streamed error() is evaluated only when the check fails, which matters
  // because it may not be called on a result that holds a value.
  std::int64_t insert(const TaskArchive& row) {
    auto id = db_->insert_history_blocking(row);
    EXPECT_TRUE(id.has_value()) << id.error();
    return id.value_or(0);
  }

  // Like insert, marks the test as failed but goes on, handing back a default record so that the
  // caller's comparisons still run.
  HistoryRecord read(std::int64_t id) {
    auto record = db_->query_history_by_id_blocking(id);
    EXPECT_TRUE(record.has_value()) << record.error();
    return record.value_or(HistoryRecord{});
  }

  // Makes a row look as if it had been written `hours` ago by the database's own clock.
  void age_row(std::int64_t id, int hours) {
    // The minus sign is already in the SQL, so hours must be positive: 25 becomes '-25 hours'.
    // SQLite's datetime works in UTC.
    execute_sql(db_file(), "UPDATE history_records SET created_at = datetime('now', '-" + std::to_string(hours) +
                               " hours') WHERE id = " + std::to_string(id));
  }

  // Members are destroyed before base classes, so this reference is released before StorageSandbox
  // is torn down.
  std::shared_ptr<adapters::storage::DatabaseManager> db_;
};

TEST_F(HistoryTableTest, StoresTheArchiveAndReadsItBack) {
  const std::int64_t id = insert(archived_task("trace-a"));
  const HistoryRecord record = read(id);
  // Comparing the whole record catches a column that is swapped or lost. The archive sets no
  // created_at, so that field is compared with itself and proves nothing here.
  EXPECT_EQ(record, (HistoryRecord{.id = id, .trace_id = "trace-a", .task_id = "task-1",
                                   .press_type = core::PressType::Long, .raw_asr = "嗯那个明天上午开会",
                                   .final_text = "明天上午开会。", .domain = core::Domain::CustomerService,
                                   .scene = core::Scene::ChatReply, .style = core::StyleId::HighEq,
                                   .prompt_version = "p-7", .app_name = "WeChat",
                                   .app_executable = "com.tencent.xinWeChat", .window_title = "张三",
                                   .duration_ms = 5230, .output_chars = 7, .status = HistoryStatus::Success,
                                   .error_code = std::nullopt, .created_at = record.created_at}));
  // Makes up for the self-comparison: the new row must have been given a time.
  ASSERT_TRUE(record.created_at.has_value());
  // Looks at the stored form, which the parsed record hides: the focus fields are also kept as one
  // JSON object, and the enums as snake_case words.
  EXPECT_THAT(query_rows(db_file(), "SELECT focus_snapshot_json, domain, scene, style FROM history_records"),
              ElementsAre(ElementsAre(
                  R"({"app_name":"WeChat","app_executable":"com.tencent.xinWeChat","window_title":"张三"})",
                  "customer_service", "chat_reply", "high_eq")));
}

TEST_F(HistoryTableTest, OutputCharsComeFromTheArchiveOrTheFinalText) {
  TaskArchive own_count = archived_task("t1");
  own_count.output_chars = 99;
  TaskArchive counted = archived_task("t2");
  counted.final_text = "我们下周再讨论这个方案吧";  // 12 characters, 36 bytes
  TaskArchive neither = archived_task("t3");
  neither.final_text = std::nullopt;
  neither.route = std::nullopt;
  neither.style = std::nullopt;
  neither.duration_ms = std::nullopt;
  neither.status = HistoryStatus::Failed;
  neither.error_code = "ERR_ASR_009";

  // A count in the archive wins over the text: 99 is kept although final_text has 7 characters.
  EXPECT_EQ(read(insert(own_count)).output_chars, 99u);
  EXPECT_EQ(read(insert(counted)).output_chars, 12u);
  const HistoryRecord failed = read(insert(neither));
  // With neither a count nor a text, the count stays empty and does not become 0.
  EXPECT_EQ(failed.output_chars, std::nullopt);
  EXPECT_EQ(failed.domain, std::nullopt);
  EXPECT_EQ(failed.scene, std::nullopt);
  EXPECT_EQ(failed.style, std::nullopt);
  // A missing duration reads as 0, while a missing domain, scene or style stays empty.
  EXPECT_EQ(failed.duration_ms, 0u);
  EXPECT_EQ(failed.status, HistoryStatus::Failed);
  EXPECT_EQ(failed.error_code, "ERR_ASR_009");
  // The 0 above is made while reading; the duration column itself holds NULL.
  EXPECT_THAT(query_rows(db_file(), "SELECT domain, scene, style, duration_ms FROM history_records WHERE trace_id = 't3'"),
              ElementsAre(ElementsAre("NULL", "NULL", "NULL", "NULL")));
}

TEST_F(HistoryTableTest, ValuesAreBoundNotSpliced) {
  // Spliced into the statement, the quote would end the literal and the rest would run as SQL.
  // Reading the same text back shows it was stored as data.
  TaskArchive row = archived_task("x'); DROP TABLE history_records; --");
  row.final_text = "it's \"quoted\"";
  const HistoryRecord record = read(insert(row));
  EXPECT_EQ(record.trace_id, "x'); DROP TABLE history_records; --");
  EXPECT_EQ(record.final_text, "it's \"quoted\"");
}

TEST_F(HistoryTableTest, UnreadableColumnsFallBackOneByOne) {
  execute_sql(db_file(),
              "PRAGMA ignore_check_constraints = 1;"
              "INSERT INTO history_records (id, trace_id, task_id, press_type, domain, scene, style, app_name, "
              "app_executable, window_title, duration_ms, output_chars, status) VALUES "
              "(10, X'00ff', NULL, 'dictation', 'legal', 'email', 'poetic', NULL, NULL, NULL, NULL, 'many', NULL),"
              "(11, 't', 'k', 'translation', 'code', 'command', 'humor', 'A', 'a.b', 'w', -40, -1, 'waiting_insert'),"
              "(12, 't', 'k', 'help_me_do', NULL, NULL, NULL, 'A', 'a.b', 'w', 'slow', 3, 'exploded');");
  const HistoryRecord sparse = read(10);
  // A blob is not accepted as text and gives the same empty string as the NULL task_id.
  EXPECT_EQ(sparse.trace_id, "");
  EXPECT_EQ(sparse.task_id, "");
  // An unknown press type falls back to Short, while an unknown domain, scene or style becomes
  // empty.
  EXPECT_EQ(sparse.press_type, core::PressType::Short);
  EXPECT_EQ(sparse.domain, std::nullopt);
  EXPECT_EQ(sparse.scene, std::nullopt);
  EXPECT_EQ(sparse.style, std::nullopt);
  EXPECT_EQ(sparse.app_name, "unknown");
  EXPECT_EQ(sparse.app_executable, "unknown");
  EXPECT_EQ(sparse.window_title, "");
  EXPECT_EQ(sparse.duration_ms, 0u);
  EXPECT_EQ(sparse.output_chars, std::nullopt);
  EXPECT_EQ(sparse.status, HistoryStatus::Success);
  const HistoryRecord translated = read(11);
  EXPECT_EQ(translated.press_type, core::PressType::Translation);
  EXPECT_EQ(translated.domain, core::Domain::Code);
  EXPECT_EQ(translated.scene, core::Scene::Command);
  EXPECT_EQ(translated.style, core::StyleId::Humor);
  // Negative numbers are not wrapped into huge unsigned ones: -40 gives a duration of 0, and -1
  // gives no count at all.
  EXPECT_EQ(translated.duration_ms, 0u);
  EXPECT_EQ(translated.output_chars, std::nullopt);
  EXPECT_EQ(translated.status, HistoryStatus::WaitingInsert);
  const HistoryRecord asked = read(12);
  // Good columns survive beside bad ones: the press type is kept although 'slow' and 'exploded'
  // fall back to 0 and Success.
  EXPECT_EQ(asked.press_type, core::PressType::HelpMeDo);
  EXPECT_EQ(asked.duration_ms, 0u);
  EXPECT_EQ(asked.status, HistoryStatus::Success);
}

TEST_F(HistoryTableTest, RecentHistoryIsNewestFirstUpToTheLimit) {
  for (int i = 0; i < 5; ++i) {
    insert(archived_task("trace-" + std::to_string(i)));
  }
  // A limit of 0 means no rows, not unlimited rows.
  EXPECT_TRUE(db_->query_recent_history_blocking(0).value().empty());
  const auto newest = db_->query_recent_history_blocking(3);
  ASSERT_TRUE(newest.has_value());
  std::vector<std::int64_t> ids;
  for (const HistoryRecord& record : *newest) {
    ids.push_back(*record.id);
  }
  // The five inserts have ids 1 to 5, so a limit of 3 keeps the last three, in reverse order of
  // insertion.
  EXPECT_THAT(ids, ElementsAre(5, 4, 3));
  EXPECT_EQ(db_->query_recent_history_blocking(100)->size(), 5u);
}

TEST_F(HistoryTableTest, MissingRowIsAnErrorWithTheId) {
  // Looking up one id treats a missing row as an error, whereas the updates by trace id answer
  // with an empty optional.
  EXPECT_EQ(db_->query_history_by_id_blocking(42).error(), "查询历史记录 id=42 失败: Query returned no rows");
}

TEST_F(HistoryTableTest, DeletesOneOrAll) {
  const std::int64_t first = insert(archived_task("a"));
  insert(archived_task("b"));
  insert(archived_task("c"));
  EXPECT_TRUE(db_->delete_history_blocking(first).has_value());
  // Deleting can be repeated: an id that is already gone, or never existed, still counts as
  // success.
  EXPECT_TRUE(db_->delete_history_blocking(first).has_value());
  EXPECT_TRUE(db_->delete_history_blocking(999).has_value());
  EXPECT_EQ(db_->delete_all_history_records_blocking().value(), 2u);
  EXPECT_EQ(db_->delete_all_history_records_blocking().value(), 0u);
  EXPECT_TRUE(db_->query_recent_history_blocking(10)->empty());
}

TEST_F(HistoryTableTest, ClearingAllTextsForgetsTheTextsAndTheWindowAndCountsOnce) {
  const std::int64_t id = insert(archived_task("a"));
  insert(archived_task("b"));
  EXPECT_EQ(db_->clear_all_history_text_blocking().value(), 2u);
  // Rows with nothing left to clear are not counted a second time.
  EXPECT_EQ(db_->clear_all_history_text_blocking().value(), 0u);
  const HistoryRecord cleared = read(id);
  EXPECT_EQ(cleared.raw_asr, std::nullopt);
  EXPECT_EQ(cleared.final_text, std::nullopt);
  EXPECT_EQ(cleared.window_title, "");
  EXPECT_EQ(cleared.app_name, "WeChat");
  EXPECT_EQ(cleared.output_chars, 7u);
  // The window title is also inside the JSON snapshot, so emptying only its own column would leave
  // a copy behind.
  EXPECT_EQ(query_column(db_file(), "SELECT count(*) FROM history_records WHERE focus_snapshot_json IS NULL"),
            std::vector<std::string>{"2"});

  // A cleared row still exists, so the service answers NotSaved, without a text, and not with an
  // error.
  const core::HistoryService service(db_);
  EXPECT_EQ(service.get_text_blocking(id).value(),
            (core::HistoryTextPayload{.id = id, .status = core::HistoryTextStatus::NotSaved}));
}

TEST_F(HistoryTableTest, ExpiredTextsAreClearedByTheDatabasesClock) {
  const std::int64_t recent = insert(archived_task("recent"));
  const std::int64_t old = insert(archived_task("old"));
  const std::int64_t undated = insert(archived_task("undated"));
  const std::int64_t offset_form = insert(archived_task("offset"));
  // The retention used below, 86400 seconds, is 24 hours, so 23 and 25 fall on either side of it.
  age_row(recent, 23);
  age_row(old, 25);
  execute_sql(db_file(), "UPDATE history_records SET created_at = NULL WHERE id = " + std::to_string(undated));
  // Stored with an offset: two days ago in +08:00 is still two days ago.
  execute_sql(db_file(), "UPDATE history_records SET created_at = strftime('%Y-%m-%dT%H:%M:%S+08:00', 'now', "
                         "'-48 hours', '+8 hours') WHERE id = " + std::to_string(offset_form));

  // The two are old and offset_form; recent is an hour too young, and undated has no time to
  // compare.
  EXPECT_EQ(db_->clear_expired_history_text_blocking(86400).value(), 2u);
  EXPECT_EQ(db_->clear_expired_history_text_blocking(86400).value(), 0u);
  EXPECT_EQ(read(recent).final_text, "明天上午开会。");
  EXPECT_EQ(read(old).final_text, std::nullopt);
  EXPECT_EQ(read(old).window_title, "");
  EXPECT_EQ(read(undated).final_text, "明天上午开会。");
  EXPECT_EQ(read(offset_form).final_text, std::nullopt);

  // A shorter retention reaches the 23-hour-old row too; the undated one is never cleared.
  EXPECT_EQ(db_->clear_expired_history_text_blocking(3600).value(), 1u);
  EXPECT_EQ(read(undated).raw_asr, "嗯那个明天上午开会");
}

TEST_F(HistoryTableTest, TextUpdateByTraceRewritesEveryRowAndAnswersTheNewest) {
  TaskArchive without_raw = archived_task("trace-r");
  without_raw.raw_asr_text = std::nullopt;
  const std::int64_t older = insert(without_raw);
  const std::int64_t newer = insert(archived_task("trace-r"));
  insert(archived_task("trace-other"));
  // One empty provider, one already set and one of another trace: only the first may be filled in.
  execute_sql(db_file(), "INSERT INTO perf_traces (trace_id, llm_provider) VALUES ('trace-r', NULL), "
                         "('trace-r', 'kept'), ('trace-other', NULL)");

  // Trimming covers the ideographic space U+3000 and the line break as well as plain spaces, which
  // leaves 8 characters. The provider is trimmed too.
  auto updated = db_->update_history_text_by_trace_blocking("trace-r", "\u3000 整理后的会议纪要 \n", "原始识别", "  qwen ");
  ASSERT_TRUE(updated.has_value()) << updated.error();
  ASSERT_TRUE(updated->has_value());
  EXPECT_EQ((*updated)->id, newer);
  EXPECT_EQ((*updated)->final_text, "整理后的会议纪要");
  EXPECT_EQ((*updated)->output_chars, 8u);
  // The raw text passed in only fills a gap: this row keeps its own, while the older row, which
  // had none, takes the new one.
  EXPECT_EQ((*updated)->raw_asr, "嗯那个明天上午开会");
  EXPECT_EQ(read(older).final_text, "整理后的会议纪要");
  EXPECT_EQ(read(older).raw_asr, "原始识别");
  EXPECT_EQ(read(3).final_text, "明天上午开会。");
  EXPECT_EQ(query_column(db_file(), "SELECT coalesce(llm_provider, 'NULL') FROM perf_traces ORDER BY id"),
            (std::vector<std::string>{"qwen", "kept", "NULL"}));
}

TEST_F(HistoryTableTest, TextUpdateWithoutTextOrRowAnswersNothingAndTouchesNothing) {
  insert(archived_task("trace-r"));
  execute_sql(db_file(), "INSERT INTO perf_traces (trace_id) VALUES ('trace-lonely')");
  // No text at all and a text made only of white space, U+3000 included, are treated alike: the
  // call succeeds with an empty optional.
  for (const std::optional<std::string_view> blank : {std::optional<std::string_view>{}, std::optional<std::string_view>{"  \u3000\t"}}) {
    EXPECT_EQ(db_->update_history_text_by_trace_blocking("trace-r", blank, "raw", "qwen").value(), std::nullopt);
  }
  EXPECT_EQ(read(1).final_text, "明天上午开会。");
  // perf_traces knows this trace but the history does not, and the provider must then stay
  // unwritten.
  EXPECT_EQ(db_->update_history_text_by_trace_blocking("trace-lonely", "text", std::nullopt, "qwen").value(),
            std::nullopt);
  EXPECT_EQ(query_column(db_file(), "SELECT coalesce(llm_provider, 'NULL') FROM perf_traces"),
            std::vector<std::string>{"NULL"});
}

TEST_F(HistoryTableTest, OutputUpdateByTraceSetsTheCount) {
  insert(archived_task("trace-o"));
  const std::int64_t newer = insert(archived_task("trace-o"));
  execute_sql(db_file(), "INSERT INTO perf_traces (trace_id) VALUES ('trace-o')");
  auto updated = db_->update_history_output_by_trace_blocking("trace-o", 321, std::nullopt);
  ASSERT_TRUE(updated.has_value() && updated->has_value());
  EXPECT_EQ((*updated)->id, newer);
  EXPECT_EQ((*updated)->output_chars, 321u);
  // Id 1 is the older row: both rows get the count, though only the newer one is returned.
  EXPECT_EQ(read(1).output_chars, 321u);
  EXPECT_EQ(query_column(db_file(), "SELECT coalesce(llm_provider, 'NULL') FROM perf_traces"),
            std::vector<std::string>{"NULL"});
  EXPECT_EQ(db_->update_history_output_by_trace_blocking("trace-none", 5, "qwen").value(), std::nullopt);
}

TEST_F(HistoryTableTest, FailuresCarryTheirStepAndTheEnginesText) {
  insert(archived_task("trace-f"));
  // Must run before the triggers exist, since no_update would abort it too. The old date makes the
  // row expire under the 60-second retention below; a row trigger fires only for matching rows, so
  // without a match that call would not fail.
  execute_sql(db_file(), "UPDATE history_records SET created_at = '2000-01-01 00:00:00'");
  execute_sql(db_file(),
              "CREATE TRIGGER no_insert BEFORE INSERT ON history_records BEGIN SELECT RAISE(ABORT, 'disk is full'); END;"
              "CREATE TRIGGER no_update BEFORE UPDATE ON history_records BEGIN SELECT RAISE(ABORT, 'read only'); END;"
              "CREATE TRIGGER no_delete BEFORE DELETE ON history_records BEGIN SELECT RAISE(ABORT, 'kept'); END;");
  // The part before the colon names the step, and the rest is the trigger's message unchanged.
  EXPECT_EQ(db_->insert_history_blocking(archived_task("t")).error(), "插入历史记录失败: disk is full");
  EXPECT_EQ(db_->delete_history_blocking(1).error(), "删除历史记录 id=1 失败: kept");
  EXPECT_EQ(db_->delete_all_history_records_blocking().error(), "清空全部历史记录失败: kept");
  EXPECT_EQ(db_->clear_all_history_text_blocking().error(), "清理已保存历史正文失败: read only");
  EXPECT_EQ(db_->clear_expired_history_text_blocking(60).error(), "清理过期历史正文失败: read only");
  EXPECT_EQ(db_->update_history_text_by_trace_blocking("trace-f", "x", std::nullopt, std::nullopt).error(),
            "更新历史正文失败: read only");
  EXPECT_EQ(db_->update_history_output_by_trace_blocking("trace-f", 1, std::nullopt).error(),
            "更新历史字数失败: read only");
  EXPECT_EQ(read(1).final_text, "明天上午开会。");
}

TEST_F(HistoryTableTest, HistoryServiceGivesOutOnlyASavedText) {
  const std::int64_t saved = insert(archived_task("a"));
  TaskArchive empty = archived_task("b");
  empty.final_text = "";
  const std::int64_t blank = insert(empty);
  const core::HistoryService service(db_);
  EXPECT_EQ(service.get_text_blocking(saved).value(),
            (core::HistoryTextPayload{.id = saved, .status = core::HistoryTextStatus::Available,
                                      .final_text = "明天上午开会。"}));
  // An empty final text can be stored, but the service reports it as not saved.
  EXPECT_EQ(service.get_text_blocking(blank)->status, core::HistoryTextStatus::NotSaved);
  EXPECT_EQ(service.get_text_blocking(77).error(), "查询历史记录 id=77 失败: Query returned no rows");
}

}  // namespace
}  // namespace talvoro::testing
