// The ends of tasks as the pages, the read model, the telemetry folder and the database see them.
// Persistence runs over a real database file and a real telemetry folder in a temp dir.

#include <algorithm>
#include <cstddef>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/read_model/event_payloads.hpp"
#include "core/history_service/history_service.hpp"
#include "runtime_fixture.hpp"
#include "support/json_lines.hpp"
#include "support/sqlite_file.hpp"
#include "support/storage_sandbox.hpp"

namespace talvoro::testing {
namespace {

using common::json::Json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Ends tasks by calling the runtime's archive and failure functions directly, then checks what is
// left in the events, the read model, the JSON-lines files and the database. This helper builds
// the finished dictation that most tests hand in, with only the trace id and the result varying.
// The state event and the read model change within the call, while rows and their announcements
// follow from a serial lane, so tests wait for an event or a log line before they read files or
// tables. The fixtures differ in the number of pool threads, a held write lock and the lack of a
// database.
core::TaskArchive dictation_archive(const std::string& trace_id, const std::string& result = "success") {
  core::TaskArchive archive;
  archive.trace_id = trace_id;
  archive.task_id = "task-" + trace_id;
  archive.focus = core::FocusSnapshot{.app_name = "微信", .app_executable = "com.tencent.xinWeChat",
                                      .window_title = "和张三的聊天"};
  archive.perf = core::PerfTrace{.trace_id = trace_id,
                                 .task_id = archive.task_id,
                                 .press_type = core::PressType::Short,
                                 .record_start_at = "2026-12-15T09:30:00.000+08:00",
                                 .record_end_at = "2026-12-15T09:30:02.500+08:00",
                                 .result = result};
  archive.raw_asr_text = "今天下午三点开会";
  archive.final_text = "今天下午三点开会。";
  // Nine characters: the eight of the raw text and the full stop added after them.
  archive.output_chars = 9;
  archive.duration_ms = 2834;
  archive.asr_provider = "volc";
  archive.route = core::RouteDecision{.confidence = 0.9F};
  // Only the exact text "waiting_insert" changes the status. A failed result gets Success here as
  // well, so a test that wants a failed row must set the status itself.
  archive.status = result == "waiting_insert" ? core::HistoryStatus::WaitingInsert : core::HistoryStatus::Success;
  return archive;
}

// The domain and press type are null although the archive has a press type. Tests compare the
// whole payload, so an added or missing key fails them too.
Json task_state(const std::string& state, const std::string& trace_id) {
  return Json{{"state", state}, {"trace_id", trace_id}, {"domain", nullptr}, {"press_type", nullptr}};
}

// A runtime over the real database, as the start-up builds it when the database opened.
class ArchivePersistenceTest : public ::testing::Test {
 protected:
  // A subclass can pass a smaller number of blocking threads to fix the order in which the pool
  // runs its jobs.
  explicit ArchivePersistenceTest(std::size_t blocking_threads = common::AsyncRuntime::kDefaultBlockingThreads)
      : runtime{db, PostedCommands::ToLoop, blocking_threads} {
    // The service shares the runtime's database object, so preferences set by a test and the rows
    // it reads back are in the same file.
    runtime.runtime->set_history_service(std::make_shared<core::HistoryService>(db));
  }

  // Static because it runs as a member initialiser, before the fixture is complete. It uses EXPECT
  // since ASSERT cannot be used in a function that returns a value, so a failed migration is
  // reported but the fixture is still built.
  static std::shared_ptr<adapters::storage::DatabaseManager> migrated(StorageSandbox& storage) {
    std::shared_ptr<adapters::storage::DatabaseManager> db;
    EXPECT_TRUE(storage.open_and_migrate(&db));
    return db;
  }

  // A failed save marks the test as failed but ends only this helper; the test body goes on.
  void set_preference(std::string_view key, std::string_view value) {
    ASSERT_TRUE(runtime.preferences->save_preference_blocking(key, value));
  }

  // The events of the serial-lane job have arrived.
  bool history_events_arrived(std::size_t count = 1) {
    // The count is a total since the events were last cleared, not the number of new ones. More
    // events than asked for also pass, so a test that needs the exact number checks it separately.
    return eventually([&] {
      return runtime.events.named("history_record_added").size() >= count &&
             runtime.events.named("debug_trace_updated").size() >= count;
    });
  }

  // The column list goes into the SQL as it stands. Each cell comes back as text, with a database
  // NULL as the string "NULL", and the order by id is the order of insertion.
  std::vector<std::vector<std::string>> history_rows(const std::string& columns) {
    return query_rows(storage.db_file(), "SELECT " + columns + " FROM history_records ORDER BY id");
  }

  std::filesystem::path telemetry_file(const std::string& name) const { return runtime.telemetry_dir.path() / name; }

  // The order of these three members matters. They are built from top to bottom, so the database
  // is open before the runtime takes it, and destroyed in reverse, so the runtime is gone before
  // the storage under it.
  StorageSandbox storage;
  std::shared_ptr<adapters::storage::DatabaseManager> db = migrated(storage);
  RuntimeFixture runtime;
};

TEST_F(ArchivePersistenceTest, ACompletedTaskIsShownIdleThenItsTraceAndHistoryRowAreStoredAndAnnounced) {
  // Without this the row would hold no text, as the next test shows with the preference left
  // alone.
  set_preference("save_history_text_enabled", "true");
  runtime.runtime->persist_archive(dictation_archive("trace-1"));

  // On the loop: the state event and the read model, before any disk write is waited for.
  ASSERT_GE(runtime.events.size(), 1u);
  // Only the first event is looked at, and the size is only checked to be at least 1, because the
  // serial lane may already have added its announcements.
  EXPECT_EQ(runtime.events.events()[0].name, "task_state_changed");
  EXPECT_EQ(runtime.events.events()[0].payload, task_state("idle", "trace-1"));
  EXPECT_FALSE(runtime.events.events()[0].target);
  const app::AppReadModel model = read_model_of(runtime);
  EXPECT_EQ(model.current_state, "idle");
  EXPECT_EQ(model.last_task_trace_id, "trace-1");
  EXPECT_EQ(model.last_task_result, "success");
  EXPECT_EQ(model.last_task_press_type, "short");
  EXPECT_EQ(model.last_task_duration_ms, 2834u);

  ASSERT_TRUE(history_events_arrived());
  // The exact list shows both the order, with the history row announced before the trace, and that
  // nothing else was sent.
  EXPECT_THAT(runtime.events.names(), ElementsAre("task_state_changed", "history_record_added", "debug_trace_updated"));

  const auto traces = read_json_lines(telemetry_file("perf_traces.jsonl"));
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0]["trace_id"], "trace-1");
  EXPECT_EQ(traces[0]["result"], "success");

  EXPECT_EQ(history_rows("id, trace_id, task_id, raw_asr, final_text, window_title, output_chars, status"),
            (std::vector<std::vector<std::string>>{
                {"1", "trace-1", "task-trace-1", "今天下午三点开会", "今天下午三点开会。", "和张三的聊天", "9", "success"}}));
  const Json record = runtime.events.named("history_record_added")[0].payload;
  EXPECT_EQ(record["id"], 1);
  EXPECT_EQ(record["has_text"], true);
  EXPECT_EQ(record["text_preview"], "今天下午三点开会。");
  const Json trace = runtime.events.named("debug_trace_updated")[0].payload;
  EXPECT_EQ(trace["trace_id"], "trace-1");
  EXPECT_EQ(trace["result"], "success");
  // The trace is stored twice, as a line in the telemetry file and as a row in the database.
  EXPECT_EQ(query_column(storage.db_file(), "SELECT trace_id FROM perf_traces"), std::vector<std::string>{"trace-1"});

  const auto lines = runtime.log.lines();
  // Other log lines may stand between these, and their order is not checked.
  EXPECT_THAT(lines, ::testing::IsSupersetOf({"[telemetry] PerfTrace 写入成功: trace_id=trace-1, status=Success",
                                               "[runtime] history saved id=1 status=Success",
                                               "[telemetry] DebugTraceRow 写入成功: id=1, trace_id=trace-1"}));
}

TEST_F(ArchivePersistenceTest, WithTextSavingOffTheRowAndItsAnnouncementHoldNoTextAndNoWindowTitle) {
  runtime.runtime->persist_archive(dictation_archive("trace-2"));
  ASSERT_TRUE(history_events_arrived());

  // The two texts become NULL, but the title becomes an empty string and the length stays at 9, so
  // the length is not derived from the stored text.
  EXPECT_EQ(history_rows("raw_asr, final_text, window_title, output_chars"),
            (std::vector<std::vector<std::string>>{{"NULL", "NULL", "", "9"}}));
  // The focus snapshot could carry the window title a second time, so a piece of the title is
  // searched for in its JSON.
  const std::string snapshot = history_rows("focus_snapshot_json")[0][0];
  EXPECT_THAT(snapshot, ::testing::Not(::testing::HasSubstr("张三")));
  const Json record = runtime.events.named("history_record_added")[0].payload;
  EXPECT_EQ(record["has_text"], false);
  EXPECT_EQ(record["text_preview"], nullptr);
  EXPECT_EQ(record["output_chars"], 9);
}

TEST_F(ArchivePersistenceTest, OnlyAWaitingInsertResultLeavesTheRuntimeWaiting) {
  struct Case {
    std::string result;
    std::string state;
  };
  // The match is exact: the last case differs from "waiting_insert" only by a trailing space and
  // leads to idle.
  const Case cases[] = {{"success", "idle"},
                        {"waiting_insert", "waiting_insert"},
                        {"failed:ERR_ASR_009", "idle"},
                        {"inject_fallback_result_card", "idle"},
                        {"waiting_insert ", "idle"}};
  for (const Case& c : cases) {
    // Cleared for each case so that event 0 belongs to it and one pair of announcements is enough
    // to wait for.
    runtime.events.clear();
    runtime.runtime->persist_archive(dictation_archive("trace-w", c.result));
    EXPECT_EQ(runtime.events.events().at(0).payload, task_state(c.state, "trace-w")) << c.result;
    EXPECT_EQ(read_model_of(runtime).current_state, c.state) << c.result;
    EXPECT_EQ(read_model_of(runtime).last_task_result, c.result);
    // The row's announcements come from the write lane; the next case's events start after them.
    ASSERT_TRUE(history_events_arrived()) << c.result;
  }
}

// "7d" is 604800 seconds, so a row of 6 days (518400) keeps its text and one of 8 days (691200)
// loses it. Under "1h" (3600) a row of 2 hours (7200) is already too old, while "manual" clears
// nothing even after 400 days.
TEST_F(ArchivePersistenceTest, TheLazyCleanUpFollowsTheRetentionOnEveryArchive) {
  struct Case {
    std::string retention;
    std::string age;  // of the old row, as an SQLite modifier
    bool cleared;
    std::string line;
  };
  // In this order a clean-up job that finishes late never meets a row it would clear.
  const Case cases[] = {
      {"manual", "-400 days", false, ""},
      {"7d", "-6 days", false, ""},
      {"1h", "-2 hours", true, "[history] lazy cleaned expired text rows=1 retention_secs=3600"},
      {"7d", "-8 days", true, "[history] lazy cleaned expired text rows=1 retention_secs=604800"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.retention + " " + c.age);
    // The table is emptied first, so each case has just one old row and the log can only speak of
    // rows=1. The age is applied by SQLite to its own current time, the clock that created_at is
    // set from here.
    execute_sql(storage.db_file(), "DELETE FROM history_records; INSERT INTO history_records "
                                   "(trace_id, final_text, raw_asr, created_at) VALUES ('old', '旧的正文', '旧的', "
                                   "datetime('now', '" + c.age + "'));");
    set_preference("history_text_retention", c.retention);
    runtime.log.clear();
    runtime.runtime->persist_archive(dictation_archive("trace-r" + std::to_string(n)));
    ++n;
    // The events are not cleared between the cases, so the wanted total grows with n, which has
    // just been raised: 1 in the first case, 4 in the last.
    ASSERT_TRUE(history_events_arrived(n));
    if (c.cleared) {
      // The announcements do not prove that the clean-up is over, so its own log line is awaited
      // before the row is read.
      ASSERT_TRUE(runtime.logged(c.line));
      // One value of NULL, not an empty list: the clean-up removes the text and keeps the row.
      EXPECT_EQ(query_column(storage.db_file(), "SELECT final_text FROM history_records WHERE trace_id = 'old'"),
                std::vector<std::string>{"NULL"});
    } else {
      EXPECT_EQ(query_column(storage.db_file(), "SELECT final_text FROM history_records WHERE trace_id = 'old'"),
                std::vector<std::string>{"旧的正文"});
      EXPECT_THAT(runtime.log.with_prefix("[history] lazy"), IsEmpty());
    }
  }
}

// With one pool thread the pool runs its jobs in the order they reach it. While the lane is held, a
// result comes for a task over an hour old and then the next archive: its clean-up comes after that
// result's text all the same, so the text is forgotten rather than written after the clean-up.
class OneBlockingThreadTest : public ArchivePersistenceTest {
 protected:
  OneBlockingThreadTest() : ArchivePersistenceTest(1) {}
};

TEST_F(OneBlockingThreadTest, TheLazyCleanUpComesAfterTheHistoryWritesQueuedBeforeIt) {
  set_preference("save_history_text_enabled", "true");
  set_preference("history_text_retention", "1h");
  // The row exists already, has no text and is two hours old. The late result therefore lands in a
  // row that is past the one-hour limit from the start, instead of inserting a fresh one.
  execute_sql(storage.db_file(), "INSERT INTO history_records (trace_id, task_id, press_type, created_at) "
                                 "VALUES ('trace-old', 'task-old', 'help_me_do', datetime('now', '-2 hours'));");
  // The first job on the lane blocks on this promise until both calls below have queued their
  // work. Releasing it earlier would let the late result be written before the next archive was
  // even queued.
  std::promise<void> release;
  (void)runtime.async_runtime.spawn_serial([held = release.get_future().share()] { held.wait(); });
  runtime.runtime->persist_text_result_archive("task-old", "trace-old", core::PressType::HelpMeDo, {}, std::nullopt,
                                               "迟到的结果", std::nullopt, "help_me_do_completed");
  runtime.runtime->persist_archive(dictation_archive("trace-next"));
  release.set_value();

  ASSERT_TRUE(history_events_arrived());
  EXPECT_EQ(query_column(storage.db_file(), "SELECT final_text FROM history_records WHERE trace_id = 'trace-old'"),
            std::vector<std::string>{"NULL"});
  // The old row began with NULL, so its value alone would not show that the late text was ever
  // written. This line tells that one text was cleared.
  EXPECT_TRUE(runtime.logged("[history] lazy cleaned expired text rows=1 retention_secs=3600"));
}

TEST_F(ArchivePersistenceTest, AFailureShownToTheUserIsNoticedLoggedThenArchived) {
  *runtime.ducking->lock().value() = true;
  // The flag behind ducking was raised just before, so that finding it down further on shows the
  // call lowered it.
  core::TaskArchive archive = dictation_archive("trace-e", "failed:ERR_ASR_009");
  archive.status = core::HistoryStatus::Failed;
  archive.error_code = "ERR_ASR_009";
  runtime.runtime->record_error_and_persist("ERR_ASR_009", "识别服务暂时不可用", archive);

  const auto events = runtime.events.events();
  // At least two, because the announcements of the serial lane may already have followed the
  // notice and the state change.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0].name, "error_notice");
  EXPECT_EQ(events[0].payload, (Json{{"code", "ERR_ASR_009"}, {"message", "识别服务暂时不可用"}}));
  EXPECT_EQ(events[1].payload, task_state("idle", "trace-e"));
  const app::AppReadModel model = read_model_of(runtime);
  EXPECT_EQ(model.last_error, "ERR_ASR_009: 识别服务暂时不可用");
  EXPECT_EQ(model.last_task_result, "failed:ERR_ASR_009");
  EXPECT_FALSE(*runtime.ducking->lock().value());

  ASSERT_TRUE(history_events_arrived());
  EXPECT_THAT(runtime.events.names(),
              ElementsAre("error_notice", "task_state_changed", "history_record_added", "debug_trace_updated"));
  // The announcements say nothing about the error's own writes, so the file here and the table
  // below are each polled separately.
  ASSERT_TRUE(eventually([&] { return !read_lines(telemetry_file("error_logs.jsonl")).empty(); }));
  const Json error_line = read_json_lines(telemetry_file("error_logs.jsonl")).at(0);
  EXPECT_EQ(error_line["stage"], "runtime");
  EXPECT_EQ(error_line["trace_id"], "trace-e");
  EXPECT_EQ(error_line["task_id"], "task-trace-e");
  ASSERT_TRUE(eventually([&] { return !query_rows(storage.db_file(), "SELECT 1 FROM error_logs").empty(); }));
  EXPECT_EQ(query_rows(storage.db_file(), "SELECT trace_id, task_id, error_code, stage FROM error_logs"),
            (std::vector<std::vector<std::string>>{{"trace-e", "task-trace-e", "ERR_ASR_009", "runtime"}}));
  EXPECT_EQ(history_rows("status, error_code"), (std::vector<std::vector<std::string>>{{"failed", "ERR_ASR_009"}}));
}

// Unlike a failure shown to the user, this one sends no error notice: the state change is the
// whole list of events in both cases.
TEST_F(ArchivePersistenceTest, ASilentFailureGoesIdleAndOnlyLogsTheError) {
  struct Case {
    std::optional<core::TaskArchive> archive;
    // Empty when there is no archive, whereas the error line then has null for the trace.
    std::string trace_id;                 // in the event
    std::optional<std::string> task_id;   // in the error line
  };
  const Case cases[] = {{std::nullopt, "", std::nullopt},
                        {dictation_archive("trace-s", "failed:ERR_AUDIO_NO_SPEECH"), "trace-s", "task-trace-s"}};
  // The error file is never emptied between the cases, so the expected number of lines is a
  // running one and the newest line is the last.
  std::size_t lines = 0;
  for (const Case& c : cases) {
    runtime.events.clear();
    // Moves the model away from idle first; otherwise the idle found afterwards could be the state
    // it started with.
    runtime.runtime->update_read_model(app::read_model_change::ToTranscribing{});
    runtime.runtime->silently_return_to_idle("ERR_AUDIO_NO_SPEECH", "没有检测到语音", c.archive);

    EXPECT_EQ(runtime.events.events(),
              (std::vector<framework::EmittedEvent>{{"task_state_changed", std::nullopt, task_state("idle", c.trace_id)}}));
    EXPECT_EQ(read_model_of(runtime).current_state, "idle");
    ++lines;
    ASSERT_TRUE(eventually([&] { return read_lines(telemetry_file("error_logs.jsonl")).size() == lines; }));
    const Json error_line = read_json_lines(telemetry_file("error_logs.jsonl")).back();
    EXPECT_EQ(error_line["stage"], "runtime");
    EXPECT_EQ(error_line["trace_id"], c.archive ? Json(c.trace_id) : Json(nullptr));
    EXPECT_EQ(error_line["task_id"], c.task_id ? Json(*c.task_id) : Json(nullptr));
  }
  EXPECT_EQ(runtime.events.size(), 1u) << "no history and no trace announcements";
  // The second case did hand in an archive, but only its ids are used, for the event and the error
  // line. No row and no trace line come of it.
  EXPECT_THAT(history_rows("id"), IsEmpty());
  EXPECT_THAT(read_lines(telemetry_file("perf_traces.jsonl")), IsEmpty());
}

// The first text consists of a space, an ideographic space and a newline, and still counts as
// blank, so neither the result centre nor the events see it.
TEST_F(ArchivePersistenceTest, ARecentTextResultIsStoredAndAnnouncedUnlessBlank) {
  runtime.runtime->store_recent_text_result("hmd-task-1", "trace-t", "总结一下", " \u3000\n", "deepseek", std::nullopt);
  EXPECT_THAT(runtime.result_center->added, IsEmpty());
  EXPECT_EQ(runtime.events.size(), 0u);

  runtime.runtime->store_recent_text_result("hmd-task-1", "trace-t", "总结一下", "  会议改到周五  ", "deepseek",
                                            "剪贴板");
  ASSERT_EQ(runtime.result_center->added.size(), 1u);
  // Six characters: the two spaces on either side of the text are not counted.
  EXPECT_TRUE(runtime.log.contains("[runtime] 最近文本结果已保存: id=hmd-result-1, trace=trace-t, text_len=6"));
  const auto events = runtime.events.named("recent_text_result_added");
  ASSERT_EQ(events.size(), 1u);
  // The event carries the result in its SafeRecentTextResult form, not as the result centre holds
  // it.
  EXPECT_EQ(events[0].payload["result"],
            to_json(core::SafeRecentTextResult::from(runtime.result_center->added[0])));
  EXPECT_EQ(events[0].payload["result"]["text_chars"], 6);
}

// Another program holds the database's write lock, as a database browser left in a transaction does.
class LockedDatabaseArchiveTest : public ArchivePersistenceTest {
 protected:
  // The tests wait for this line to know that the row has met the lock, so it must match the
  // logged text to the letter.
  static std::string waits_line(const std::string& trace_id) {
    return "[history] database is locked by another process; the row of trace_id=" + trace_id +
           " keeps its place on the serial lane until the lock is let go";
  }

  // Also called while the lock is held: a write lock keeps other writers out but lets this read
  // through.
  std::vector<std::string> stored_traces() {
    return query_column(storage.db_file(), "SELECT trace_id FROM history_records ORDER BY id");
  }

  // Declared in the derived class, so the lock is taken only after the base has opened and
  // migrated the database, which needs to write. It is also destroyed before the runtime and the
  // storage.
  HeldWriteLock held{storage.db_file()};
};

// The lock is held over three dictations: the first row keeps its place on the serial lane (each of its
// tries fails within the store's short busy timeout), the others queue behind it, and once the lock
// goes all three are written in their order, none dropped.
TEST_F(LockedDatabaseArchiveTest, RowsWaitForTheLockAndAreAllWrittenInOrderOnceItGoes) {
  for (const std::string trace_id : {"trace-a", "trace-b", "trace-c"}) {
    runtime.runtime->persist_archive(dictation_archive(trace_id));
  }
  // Only the first row has reached the lock by now; the other two are behind it on the lane and
  // have nothing to report.
  ASSERT_TRUE(runtime.logged(waits_line("trace-a")));
  EXPECT_THAT(stored_traces(), IsEmpty());
  held.release();

  ASSERT_TRUE(history_events_arrived(3));
  // The rows are read by id, so this order is the one in which they were inserted.
  EXPECT_THAT(stored_traces(), ElementsAre("trace-a", "trace-b", "trace-c"));
  EXPECT_THAT(runtime.log.with_prefix("[history] save_from_archive failed"), IsEmpty());
}

// A stop while a row still waits for the lock: the drain gives up at its limit and says so, and only
// then does the waiting row fail as it stands, logged as a failed row always was. (The row queued behind
// it gets one try as the pool stops, or is counted among the dropped writes.)
TEST_F(LockedDatabaseArchiveTest, TheStopsDrainStillBoundsARowWaitingForTheLock) {
  runtime.runtime->persist_archive(dictation_archive("trace-a"));
  runtime.runtime->persist_archive(dictation_archive("trace-b"));
  ASSERT_TRUE(runtime.logged(waits_line("trace-a")));
  // The loop goes first, so no command can put new work on the lane during the drain. The lock
  // stays held through the whole shutdown, which leaves the waiting row no way to succeed.
  ASSERT_TRUE(runtime.stop_loop());

  (void)runtime.async_runtime.shutdown(
      {.serial_drain = std::chrono::milliseconds(100), .thread_join = std::chrono::milliseconds(150)});
  const std::vector<std::string> lines = runtime.log.lines();
  const auto drain_over =
      std::find(lines.begin(), lines.end(),
                "[runtime] serial lane still busy after 100 ms at shutdown; its queued writes are dropped");
  // The search stops at the first such line, which is that of trace-a because its row is ahead on
  // the lane.
  const auto row_failed =
      std::find(lines.begin(), lines.end(), "[history] save_from_archive failed: 插入历史记录失败: database is locked");
  ASSERT_NE(drain_over, lines.end()) << "the drain ended while the row still waited";
  ASSERT_NE(row_failed, lines.end());
  // Both iterators point into the same vector, so the smaller one was logged earlier. The two
  // checks above are needed first, since a line not found would compare as the end.
  EXPECT_LT(drain_over, row_failed) << "the row failed before the drain gave it up";
  EXPECT_THAT(stored_traces(), IsEmpty());
}

class TextResultArchiveTest : public ArchivePersistenceTest {
 protected:
  // Without a task id, an inserted row gets one made from the trace: "trace-new" becomes
  // "trace-new-result". The title and the request text are fixed, so tests can look for them in
  // the row or show that they are gone.
  void persist_text_result(const std::string& trace_id, const std::string& text,
                           std::optional<std::string> task_id = std::nullopt) {
    runtime.runtime->persist_text_result_archive(std::move(task_id), trace_id, core::PressType::HelpMeDo,
                                                 core::FocusSnapshot{.app_name = "备忘录",
                                                                     .app_executable = "com.apple.Notes",
                                                                     .window_title = "周会记录"},
                                                 "把这段整理成要点", text, "deepseek", "help_me_do_completed");
  }

  // Waits for the history event alone, without the trace event that a finished dictation also
  // brings. The count is a running total over both kinds of archive.
  bool record_announced(std::size_t count) {
    return eventually([&] { return runtime.events.named("history_record_added").size() >= count; });
  }
};

TEST_F(TextResultArchiveTest, ABlankResultIsNeitherStoredNorAnnounced) {
  // An ideographic space, a plain space and a tab: blank as a whole, though not empty.
  persist_text_result("trace-b", "\u3000 \t");
  // A later write on the same lane has finished, so a blank one would have too.
  runtime.runtime->persist_archive(dictation_archive("trace-after"));
  ASSERT_TRUE(history_events_arrived());
  EXPECT_EQ(history_rows("trace_id"), (std::vector<std::vector<std::string>>{{"trace-after"}}));
  EXPECT_EQ(runtime.events.named("history_record_added").size(), 1u);
}

// The dispatched archive creates the row first, and the result with the same trace then replaces
// its text and length. A result whose trace has no row gets a new one.
TEST_F(TextResultArchiveTest, AResultUpdatesTheRowOfItsTraceOrInsertsOne) {
  set_preference("save_history_text_enabled", "true");
  runtime.runtime->persist_archive(dictation_archive("trace-h", "help_me_do_dispatched"));
  persist_text_result("trace-h", "  一、周五开会\n二、准备材料  ");
  ASSERT_TRUE(record_announced(2));
  // The outer spaces are trimmed but the line break inside is kept and counted: 6 + 1 + 6 = 13, in
  // place of the 9 from the archive.
  EXPECT_EQ(history_rows("trace_id, final_text, output_chars"),
            (std::vector<std::vector<std::string>>{{"trace-h", "一、周五开会\n二、准备材料", "13"}}));
  // Entry 0 is the announcement of the dispatched archive, so entry 1 belongs to the update.
  EXPECT_EQ(runtime.events.named("history_record_added")[1].payload["text_preview"], "一、周五开会\n二、准备材料");

  persist_text_result("trace-new", "没有对应任务的结果");
  ASSERT_TRUE(record_announced(3));
  // The request text is stored in the raw_asr column. The domain and the scene are not passed in
  // by the helper; they come with the inserted row.
  EXPECT_EQ(history_rows("trace_id, task_id, press_type, domain, scene, final_text, raw_asr, window_title").at(1),
            (std::vector<std::string>{"trace-new", "trace-new-result", "help_me_do", "creative", "plain_input",
                                      "没有对应任务的结果", "把这段整理成要点", "周会记录"}));
  EXPECT_EQ(runtime.events.named("task_state_changed").size(), 1u) << "only the dispatched archive changes state";
}

// The updated row goes from length 9 to 6, so the length follows the new text even though that
// text is not stored. The task id given for the second result is used as it stands.
TEST_F(TextResultArchiveTest, WithTextSavingOffOnlyTheLengthIsKeptAndTheInsertedRowHasNoTitle) {
  runtime.runtime->persist_archive(dictation_archive("trace-h", "help_me_do_dispatched"));
  persist_text_result("trace-h", "一、周五开会");
  persist_text_result("trace-new", "没有对应任务的结果", "hmd-task-9");
  ASSERT_TRUE(record_announced(3));
  EXPECT_EQ(history_rows("trace_id, task_id, final_text, raw_asr, window_title, output_chars"),
            (std::vector<std::vector<std::string>>{{"trace-h", "task-trace-h", "NULL", "NULL", "", "6"},
                                                   {"trace-new", "hmd-task-9", "NULL", "NULL", "", "9"}}));
  // The second row was inserted from the text result's own snapshot, so its title must be gone
  // from the JSON as well as from the column.
  EXPECT_THAT(history_rows("focus_snapshot_json")[1][0], ::testing::Not(::testing::HasSubstr("周会记录")));
  EXPECT_EQ(runtime.events.named("history_record_added")[2].payload["has_text"], false);
}

// Without a database: the runtime as the degraded start-up builds it.
class DegradedArchiveTest : public ::testing::Test {
 protected:
  RuntimeFixture runtime;
};

TEST_F(DegradedArchiveTest, TheTraceLineIsStillWrittenButNoHistoryIsStoredOrAnnounced) {
  runtime.runtime->persist_archive(dictation_archive("trace-d"));
  ASSERT_TRUE(runtime.logged("[telemetry] PerfTrace (JSONL-only): trace_id=trace-d, status=Success"));
  const auto traces = read_json_lines(runtime.telemetry_dir.path() / "perf_traces.jsonl");
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0]["trace_id"], "trace-d");
  EXPECT_EQ(read_model_of(runtime).last_task_trace_id, "trace-d");

  runtime.runtime->persist_text_result_archive(std::nullopt, "trace-d", core::PressType::HelpMeDo, {}, std::nullopt,
                                               "结果", std::nullopt, "help_me_do_completed");
  // Both jobs share the serial lane: once a later trace is written, nothing else will come.
  runtime.runtime->persist_archive(dictation_archive("trace-d2"));
  ASSERT_TRUE(runtime.logged("[telemetry] PerfTrace (JSONL-only): trace_id=trace-d2, status=Success"));
  // One state change for each of the two dictations; the text result between them adds no event.
  EXPECT_THAT(runtime.events.names(), ElementsAre("task_state_changed", "task_state_changed"));
  EXPECT_THAT(runtime.log.with_prefix("[history]"), IsEmpty());
  EXPECT_THAT(runtime.log.with_prefix("[telemetry] DebugTraceRow"), IsEmpty());
}

// The name has a space in it. The refusal goes no further than the log, so the caller of
// emit_event sees no failure.
TEST_F(DegradedArchiveTest, AnEventNameTheFrameworkRefusesIsLoggedAndNothingIsSent) {
  runtime.runtime->emit_event("task state", app::ErrorNoticePayload{"ERR_ASR_009", "识别失败"});
  EXPECT_EQ(runtime.events.size(), 0u);
  // Only the start of the line is matched, which leaves the wording of the framework's error open.
  EXPECT_THAT(runtime.log.with_prefix("[runtime] emit event failed: event=task state, err="), ::testing::SizeIs(1));
}

}  // namespace
}  // namespace talvoro::testing
