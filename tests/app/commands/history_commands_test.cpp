// The history, debug-trace and recent-result commands against a real database file: the two text
// preferences on every call, the retention purge (also before one text is served), the limits and
// previews, the counts, the deletes, clears and purges that come after the history writes queued before
// them, and the degraded mode without a database.

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/commands/history_commands.hpp"
#include "support/command_host.hpp"
#include "support/log_capture.hpp"
#include "support/sqlite_file.hpp"

namespace talvoro::testing {
namespace {

using common::json::Json;
using framework::PageReplyValue;

const std::string kDegraded = "历史服务不可用（降级模式）";

class HistoryCommandsTest : public ::testing::Test {
 protected:
  // A finished dictation created `minutes_ago` minutes before now, holding `text`; its id.
  std::int64_t insert_record(const std::string& text, int minutes_ago) {
    execute_sql(host.db_file(),
                fmt::format("INSERT INTO history_records (trace_id, task_id, press_type, raw_asr, final_text, "
                            "window_title, status, created_at) VALUES ('trace-{0}', 'task-{0}', 'short', 'raw', "
                            "'{1}', 'title', 'success', datetime('now', '-{0} minutes'));",
                            minutes_ago, text));
    return std::stoll(query_column(host.db_file(), "SELECT max(id) FROM history_records").at(0));
  }
  void set_preference(const std::string& key, const std::string& value) {
    ASSERT_EQ(host.call("main", "update_preference", {{"key", key}, {"value", value}}), kNullReply) << key;
  }
  Json history(std::uint32_t limit = 100) {
    auto reply = host.call("main", "get_recent_history", {{"limit", limit}});
    EXPECT_TRUE(reply.has_value()) << reply.error();
    return reply.value_or(Json::array());
  }
  PageReplyValue text_of(std::int64_t id) { return host.call("main", "get_history_text", {{"id", id}}); }
  std::string stored_text(std::int64_t id) {
    return query_column(host.db_file(), fmt::format("SELECT final_text FROM history_records WHERE id = {}", id)).at(0);
  }
  static Json payload(std::int64_t id, std::optional<std::string> text) {
    return Json{{"id", id}, {"status", text ? "available" : "not_saved"}, {"final_text", text ? Json(*text) : Json()}};
  }

  CommandHost host;
};

TEST_F(HistoryCommandsTest, WithSavingOffNoTextIsShownWhateverTheRowsHold) {
  const auto id = insert_record("你好世界", 5);
  const Json list = history();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["has_text"], false);
  EXPECT_EQ(list[0]["text_preview"], nullptr);
  EXPECT_EQ(stored_text(id), "你好世界") << "the row is not touched";
  EXPECT_EQ(text_of(id), PageReplyValue(payload(id, std::nullopt)));
  EXPECT_EQ(text_of(987654), PageReplyValue(payload(987654, std::nullopt))) << "not even looked up";
}

TEST_F(HistoryCommandsTest, TheListIsNewestFirstWithinItsLimitAndPreviewsTwoHundredCharacters) {
  set_preference("save_history_text_enabled", "true");
  const std::string exact(200, 'x');
  const std::string longer = std::string(200, 'y') + "z";
  insert_record(exact, 3);
  const auto newest = insert_record(longer, 2);
  EXPECT_EQ(history(0), Json::array());
  const Json one = history(1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0]["id"], newest);
  EXPECT_EQ(one[0]["text_preview"], std::string(200, 'y') + "…");
  const Json both = history();
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1]["text_preview"], exact);
  EXPECT_EQ(both[1]["has_text"], true);
  std::vector<std::string> keys;
  for (const auto& [key, value] : both[0].items()) {
    keys.push_back(key);
  }
  EXPECT_THAT(keys, ::testing::ElementsAre("id", "trace_id", "task_id", "press_type", "domain", "scene", "style",
                                           "prompt_version", "duration_ms", "output_chars", "status", "error_code",
                                           "created_at", "has_text", "text_preview"));
}

TEST_F(HistoryCommandsTest, TheRetentionPurgeRunsBeforeTheListAndKeepsTheRows) {
  set_preference("save_history_text_enabled", "true");
  set_preference("history_text_retention", "1h");
  const auto fresh = insert_record("still kept", 59);
  const auto old = insert_record("past the hour", 61);
  LogCapture log;
  const Json list = history();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], old);
  EXPECT_EQ(list[0]["has_text"], false);
  EXPECT_EQ(list[1]["text_preview"], "still kept");
  EXPECT_EQ(stored_text(old), "NULL");
  EXPECT_EQ(stored_text(fresh), "still kept");
  EXPECT_TRUE(log.contains("[history] list 前懒清理过期正文 1 条（retention=3600s）"));
  EXPECT_EQ(text_of(old), PageReplyValue(payload(old, std::nullopt)));
}

TEST_F(HistoryCommandsTest, WithManualRetentionNothingExpires) {
  set_preference("save_history_text_enabled", "true");
  set_preference("history_text_retention", "manual");
  const auto id = insert_record("a month old", 60 * 24 * 30);
  EXPECT_EQ(history()[0]["has_text"], true);
  EXPECT_EQ(text_of(id), PageReplyValue(payload(id, "a month old")));
}

TEST_F(HistoryCommandsTest, AnExpiredTextIsNeverServedEvenBeforeTheListWasShown) {
  set_preference("save_history_text_enabled", "true");
  set_preference("history_text_retention", "1h");
  const auto old = insert_record("past the hour", 61);
  const auto fresh = insert_record("within the hour", 59);
  EXPECT_EQ(text_of(old), PageReplyValue(payload(old, std::nullopt)));
  EXPECT_EQ(stored_text(old), "NULL");
  EXPECT_EQ(text_of(fresh), PageReplyValue(payload(fresh, "within the hour")));
  EXPECT_THAT(failure_of(text_of(424242)), ::testing::StartsWith("查询历史记录 id=424242 失败"));
}

TEST_F(HistoryCommandsTest, AFailedPurgeOnlyLogsForTheListButKeepsATextFromBeingServed) {
  set_preference("save_history_text_enabled", "true");
  const auto id = insert_record("kept", 5);
  insert_record("two days old", 2 * 24 * 60);
  execute_sql(host.db_file(), "CREATE TRIGGER no_updates BEFORE UPDATE ON history_records "
                              "BEGIN SELECT RAISE(ABORT, 'updates refused'); END;");
  LogCapture log;
  EXPECT_EQ(history().size(), 2u);
  EXPECT_THAT(log.with_prefix("[history] list 前懒清理失败: "),
              ::testing::ElementsAre(::testing::HasSubstr("updates refused")));
  EXPECT_THAT(failure_of(text_of(id)), ::testing::HasSubstr("updates refused"));
}

TEST_F(HistoryCommandsTest, DeletesAndClearsAnswerWhatTheyChanged) {
  set_preference("save_history_text_enabled", "true");
  const auto first = insert_record("one", 4);
  insert_record("two", 3);
  execute_sql(host.db_file(), "INSERT INTO perf_traces (trace_id, task_id, press_type, result) "
                              "VALUES ('trace-1', 'task-1', 'short', 'success');");
  EXPECT_EQ(host.call("main", "delete_history_record", {{"id", 999}}), kNullReply);
  EXPECT_EQ(host.call("main", "delete_history_record", {{"id", -1}}), kNullReply);
  EXPECT_EQ(host.call("main", "delete_history_record", {{"id", first}}), kNullReply);
  EXPECT_EQ(history().size(), 1u);

  EXPECT_EQ(host.call("main", "clear_history_text"), PageReplyValue(Json(1)));
  EXPECT_EQ(host.call("main", "clear_history_text"), PageReplyValue(Json(0)));
  EXPECT_EQ(history()[0]["has_text"], false);

  EXPECT_EQ(host.call("main", "delete_all_history_records"), PageReplyValue(Json(1)));
  EXPECT_EQ(host.call("main", "delete_all_history_records"), PageReplyValue(Json(0)));
  EXPECT_EQ(query_column(host.db_file(), "SELECT count(*) FROM perf_traces"), std::vector<std::string>{"1"});
}

using Command = boost::asio::awaitable<PageReplyValue> (*)(app::commands::CommandCall);

// A finished task's row (id 42, made an hour and a minute ago, holding its text) is still queued behind
// other history writes when the user acts. The page's task, the general pool and the history lane are
// run by hand, in rounds of the page, the pool, then the lane: the pool runs what it is given at once,
// while the lane is still busy with the write before.
class QueuedWriteTest : public HistoryCommandsTest {
 protected:
  static constexpr std::int64_t kQueuedId = 42;

  // The page's task, the general pool and the history lane as contexts run by hand, the history empty;
  // the lane stands in for the host's while this lives, and its context ends after the host's is back.
  struct ContextsByHand {
    explicit ContextsByHand(CommandHost& host) : host(host), host_lane(host.services().history_writes) {
      host.services().history_writes = lane.get_executor();
      execute_sql(host.db_file(), "DELETE FROM history_records;");
    }
    ~ContextsByHand() { host.services().history_writes = host_lane; }
    ContextsByHand(const ContextsByHand&) = delete;
    ContextsByHand& operator=(const ContextsByHand&) = delete;

    // `body` called as the page calls `command`, on the page's context.
    std::future<PageReplyValue> call(Command body, std::string_view command, Json args) {
      auto page_call = host.command_call("main", command, std::move(args),
                                         app::commands::CommandExecutors{page.get_executor(), pool.get_executor()});
      return boost::asio::co_spawn(page, body(std::move(page_call)), boost::asio::use_future);
    }

    CommandHost& host;
    boost::asio::io_context page;
    boost::asio::io_context pool;
    boost::asio::io_context lane;
    const decltype(app::AppServices::history_writes) host_lane;
  };

  PageReplyValue run_behind_queued_write(Command body, std::string_view command, Json args) {
    ContextsByHand contexts(host);
    boost::asio::io_context& page = contexts.page;
    boost::asio::io_context& pool = contexts.pool;
    boost::asio::io_context& lane = contexts.lane;
    boost::asio::post(lane, [this] {
      execute_sql(host.db_file(),
                  fmt::format("INSERT INTO history_records (id, trace_id, task_id, press_type, final_text, status, "
                              "created_at) VALUES ({}, 'trace-q', 'task-q', 'short', '刚写下的话', 'success', "
                              "datetime('now', '-61 minutes'));",
                              kQueuedId));
    });
    std::future<PageReplyValue> reply = contexts.call(body, command, std::move(args));
    for (int round = 0; round < 8 && reply.wait_for(std::chrono::seconds(0)) != std::future_status::ready; ++round) {
      for (boost::asio::io_context* context : {&page, &pool, &lane}) {
        context->restart();
        context->poll();
      }
    }
    if (reply.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      return std::unexpected(std::string("no reply"));
    }
    return reply.get();
  }

  // The command behind a row that still waits for another process's lock: the lane is not run while the
  // command waits (its turn's wait is short here), only once it has answered, or after a generous real
  // bound; the row 42, already stored, holds its text.
  PageReplyValue run_behind_a_waiting_row(Command body, std::string_view command, Json args) {
    ContextsByHand contexts(host);
    boost::asio::io_context& page = contexts.page;
    boost::asio::io_context& pool = contexts.pool;
    boost::asio::io_context& lane = contexts.lane;
    host.services().history_writes_turn_wait = std::chrono::milliseconds(10);
    execute_sql(host.db_file(),
                fmt::format("INSERT INTO history_records (id, trace_id, task_id, press_type, final_text, status) "
                            "VALUES ({}, 'trace-q', 'task-q', 'short', '刚写下的话', 'success');",
                            kQueuedId));
    std::future<PageReplyValue> reply = contexts.call(body, command, std::move(args));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (reply.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < until) {
      for (boost::asio::io_context* context : {&page, &pool}) {
        context->restart();
        context->run_for(std::chrono::milliseconds(5));
      }
    }
    // The waiting row has gone: what was queued behind it runs now.
    lane.restart();
    lane.poll();
    host.services().history_writes_turn_wait = core::kDatabaseBusyTimeout;
    if (reply.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      return std::unexpected(std::string("no reply"));
    }
    return reply.get();
  }
};

// Each command that changes stored rows answers within its turn's wait that the database is locked, as
// its own wait for the lock would, and its job, given up before its turn came, never runs: the row and
// its text are left. The list still shows the rows, its purge only logged as failed.
TEST_F(QueuedWriteTest, ACommandBehindARowWaitingForTheLockAnswersWithinItsTurn) {
  set_preference("save_history_text_enabled", "true");
  set_preference("history_text_retention", "1h");
  struct Case {
    std::string command;
    Command body;
    Json args;
    std::string failure;
  };
  const Case cases[] = {
      {"clear_history_text", &app::commands::clear_history_text, Json::object(), "清理任务失败: database is locked"},
      {"delete_all_history_records", &app::commands::delete_all_history_records, Json::object(),
       "清空任务失败: database is locked"},
      {"delete_history_record", &app::commands::delete_history_record, Json{{"id", kQueuedId}},
       "删除任务失败: database is locked"},
      {"get_history_text", &app::commands::get_history_text, Json{{"id", kQueuedId}}, "查询任务失败: database is locked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(run_behind_a_waiting_row(c.body, c.command, c.args), PageReplyValue(std::unexpected(c.failure)));
    EXPECT_EQ(stored_text(kQueuedId), "刚写下的话");
  }
  LogCapture log;
  const auto listed =
      run_behind_a_waiting_row(&app::commands::get_recent_history, "get_recent_history", {{"limit", 10}});
  ASSERT_TRUE(listed.has_value()) << listed.error();
  EXPECT_EQ(listed->size(), 1u);
  EXPECT_TRUE(log.contains("[history] list 前懒清理失败: 查询任务失败: database is locked"));
}

// A delete, a clear or the delete of every row comes after the queued row all the same, so the row (or
// its text) does not survive it.
TEST_F(QueuedWriteTest, ADeleteOrClearComesAfterTheHistoryWritesQueuedBeforeIt) {
  struct Case {
    std::string command;
    Command body;
    Json args;
    PageReplyValue reply;
    std::string left_query;
  };
  const Case cases[] = {
      {"clear_history_text", &app::commands::clear_history_text, Json::object(), Json(1),
       "SELECT count(*) FROM history_records WHERE final_text IS NOT NULL"},
      {"delete_all_history_records", &app::commands::delete_all_history_records, Json::object(), Json(1),
       "SELECT count(*) FROM history_records"},
      {"delete_history_record", &app::commands::delete_history_record, Json{{"id", kQueuedId}}, kNullReply,
       "SELECT count(*) FROM history_records"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(run_behind_queued_write(c.body, c.command, c.args), c.reply);
    EXPECT_EQ(query_column(host.db_file(), c.left_query), std::vector<std::string>{"0"});
  }
}

// The retention purge before the list or before one text is served comes after the queued row too: the
// row's text, past the hour, is forgotten rather than written after the purge, and it is not served.
TEST_F(QueuedWriteTest, TheRetentionPurgeComesAfterTheHistoryWritesQueuedBeforeIt) {
  set_preference("save_history_text_enabled", "true");
  set_preference("history_text_retention", "1h");
  const auto listed = run_behind_queued_write(&app::commands::get_recent_history, "get_recent_history",
                                              {{"limit", 10}});
  ASSERT_TRUE(listed.has_value()) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["id"], kQueuedId);
  EXPECT_EQ((*listed)[0]["has_text"], false);
  EXPECT_EQ(stored_text(kQueuedId), "NULL");

  EXPECT_EQ(run_behind_queued_write(&app::commands::get_history_text, "get_history_text", {{"id", kQueuedId}}),
            PageReplyValue(payload(kQueuedId, std::nullopt)));
  EXPECT_EQ(stored_text(kQueuedId), "NULL");
}

TEST_F(HistoryCommandsTest, DebugTracesAreNewestFirstWithTheirDurations) {
  execute_sql(host.db_file(),
              "INSERT INTO perf_traces (trace_id, task_id, press_type, record_start_at, asr_end_at, result) VALUES "
              "('trace-a', 'task-a', 'short', '2025-01-01T10:00:00Z', '2025-01-01T10:00:01.500Z', 'success'),"
              "('trace-b', 'task-b', 'long', NULL, NULL, 'failed:ERR_ASR_009');");
  const auto traces = host.call("main", "get_debug_traces", {{"limit", 10}});
  ASSERT_TRUE(traces.has_value()) << traces.error();
  ASSERT_EQ(traces->size(), 2u);
  EXPECT_EQ((*traces)[0]["trace_id"], "trace-b");
  EXPECT_EQ((*traces)[0]["total_duration_ms"], nullptr);
  EXPECT_EQ((*traces)[1]["total_duration_ms"], 1500);
  EXPECT_EQ(host.call("main", "get_debug_traces", {{"limit", 0}}), PageReplyValue(Json::array()));
}

TEST_F(HistoryCommandsTest, RecentResultsFollowTheSavingPreference) {
  auto& results = *host.services().result_center;
  const std::string text = std::string(210, 'r');
  const auto stored = results.add_text_result("hmd-task-1", "trace-1", "instruction", text, "proxy", "clipboard");
  ASSERT_TRUE(stored.has_value());

  const auto hidden = host.call("main", "list_recent_text_results");
  ASSERT_TRUE(hidden.has_value());
  ASSERT_EQ(hidden->size(), 1u);
  EXPECT_EQ((*hidden)[0]["has_text"], false);
  EXPECT_EQ((*hidden)[0]["text_preview"], nullptr);
  EXPECT_EQ((*hidden)[0]["text_chars"], 210);
  EXPECT_EQ(failure_of(host.call("main", "get_recent_text_result", {{"resultId", stored->result_id}})),
            "history text saving is disabled");

  set_preference("save_history_text_enabled", "true");
  EXPECT_EQ((*host.call("main", "list_recent_text_results"))[0]["text_preview"], std::string(200, 'r') + "…");
  const auto full = host.call("main", "get_recent_text_result", {{"resultId", stored->result_id}});
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ((*full)["text"], text);
  EXPECT_EQ((*full)["instruction"], "instruction");
  EXPECT_EQ(failure_of(host.call("main", "get_recent_text_result", {{"resultId", "HMD-" + stored->result_id}})),
            "result not found: HMD-" + stored->result_id);

  set_preference("save_history_text_enabled", "false");
  EXPECT_EQ(host.call("main", "delete_recent_text_result", {{"resultId", stored->result_id}}),
            PageReplyValue(Json(true)));
  EXPECT_EQ(host.call("main", "delete_recent_text_result", {{"resultId", stored->result_id}}),
            PageReplyValue(Json(false)));
  results.add_text_result(std::nullopt, "trace-2", std::nullopt, "a", std::nullopt, std::nullopt);
  results.add_text_result(std::nullopt, "trace-3", std::nullopt, "b", std::nullopt, std::nullopt);
  EXPECT_EQ(host.call("main", "clear_recent_text_results"), PageReplyValue(Json(2)));
  EXPECT_EQ(host.call("main", "clear_recent_text_results"), PageReplyValue(Json(0)));
}

TEST(HistoryCommandsDegraded, WithoutADatabaseTheHistoryCommandsSaySo) {
  CommandHost host({.with_database = false});
  EXPECT_EQ(host.call("main", "get_history_text", {{"id", 1}}),
            PageReplyValue(Json{{"id", 1}, {"status", "not_saved"}, {"final_text", nullptr}}));
  ASSERT_EQ(host.call("main", "update_preference", {{"key", "save_history_text_enabled"}, {"value", "true"}}), kNullReply);
  for (const auto& [command, args] : std::vector<std::pair<std::string, Json>>{
           {"get_recent_history", {{"limit", 10}}},
           {"get_history_text", {{"id", 1}}},
           {"delete_history_record", {{"id", 1}}},
           {"clear_history_text", Json::object()},
           {"delete_all_history_records", Json::object()}}) {
    EXPECT_EQ(failure_of(host.call("main", command, args)), kDegraded) << command;
  }
  EXPECT_EQ(failure_of(host.call("main", "get_debug_traces", {{"limit", 10}})), "TelemetryService 未配置 DB");
  EXPECT_EQ(host.call("main", "list_recent_text_results"), PageReplyValue(Json::array()));
}

}  // namespace
}  // namespace talvoro::testing
