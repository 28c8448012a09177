// The command dispatcher as the pages meet it: exact names, the argument decoder's type table, the
// caller rules, the managed states, and exactly one reply from a synchronous or asynchronous body,
// also when the body throws.

#include "main/command_dispatcher.hpp"

#include <array>
#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/commands/blocking_job.hpp"
#include "support/command_host.hpp"
#include "support/framework_host.hpp"

namespace talvoro::testing {
namespace {

using app::commands::CallerRule;
using app::commands::CommandCall;
using app::commands::CommandRow;
using app::commands::Injected;
using app::commands::Runs;
using common::json::Json;
using framework::PageReplyValue;

// A name is matched as a whole and by exact bytes, and the refusal repeats the name as the page
// sent it.
TEST(CommandDispatcher, OnlyExactNamesOfTheTableAreHandled) {
  CommandHost host;
  // Each wrong name departs from `get_app_status` in its own way: a capital, all capitals, a space
  // in front, a space behind, one letter short, a bare prefix, and a name longer than the table
  // has. Trimming, case folding or prefix matching would let one of them through.
  for (const std::string name : {"Get_app_status", "GET_APP_STATUS", " get_app_status", "get_app_status ",
                                 "get_app_statu", "get", "a_name_far_longer_than_any_command_in_the_table"}) {
    EXPECT_EQ(failure_of(host.call("main", name)), "Command " + name + " not found") << name;
  }
  // Without this call, a dispatcher that refused every name would pass the loop above.
  EXPECT_TRUE(host.call("main", "get_app_status").has_value());
}

TEST(CommandDispatcher, TheTableHoldsEveryCommandOnceWithItsRunsAndRules) {
  const auto table = app::commands::command_table();
  std::size_t sync = 0;
  std::size_t ruled = 0;
  for (const CommandRow& row : table) {
    // Comparing addresses rather than names is what catches a duplicate: the lookup returns one
    // row for a name, so a second row with the same name would differ from it here.
    EXPECT_EQ(app::commands::find_command(row.name), &row) << row.name;
    // The two checks together require exactly one body for each row: async rows have only
    // `async_body`, and every other value of `runs` counts as synchronous and has only
    // `sync_body`.
    EXPECT_EQ(row.runs == Runs::Async, row.async_body != nullptr) << row.name;
    EXPECT_EQ(row.runs != Runs::Async, row.sync_body != nullptr) << row.name;
    sync += row.runs != Runs::Async ? 1 : 0;
    ruled += row.caller != CallerRule::Any ? 1 : 0;
  }
  // The totals are pinned by hand, so adding or removing a command means changing them. 89 rows
  // with 35 synchronous leave 54 asynchronous, and 24 with a caller rule leave 65 open to any
  // window.
  EXPECT_EQ(table.size(), 89u);
  EXPECT_EQ(sync, 35u);
  EXPECT_EQ(ruled, 24u);
}

// One call that must fail while its arguments are decoded. `error` is the whole expected text, not
// a part of it, and `label` only tells a failing case apart.
struct DecodeCase {
  std::string label;
  std::string command;
  Json args;
  std::string error;
};

TEST(CommandDispatcher, ArgumentsAreDecodedByTheirDeclaredTypes) {
  const std::string limit = "invalid args `limit` for command `get_debug_traces`: ";
  const std::string id = "invalid args `id` for command `delete_history_record`: ";
  // The numbers sit just past their limits: 4294967296 is one more than a u32 holds,
  // 9223372036854775808 one more than an i64 holds, and 256 one more than a u8 holds. A whole
  // number written as a float is still refused for an integer, and 1.0 is reported as `1`. Where
  // several arguments are wrong, the first declared one is named: the update call lacks `id` and
  // has an empty `input`, and the error is about `id`.
  const std::vector<DecodeCase> cases{
      {"missing key", "get_debug_traces", Json::object(), limit + "command get_debug_traces missing required key limit"},
      {"null", "get_debug_traces", {{"limit", nullptr}}, limit + "invalid type: null, expected u32"},
      {"-1", "get_debug_traces", {{"limit", -1}}, limit + "invalid value: integer `-1`, expected u32"},
      {"1.5", "get_debug_traces", {{"limit", 1.5}}, limit + "invalid type: floating point `1.5`, expected u32"},
      {"1.0", "get_debug_traces", {{"limit", 1.0}}, limit + "invalid type: floating point `1`, expected u32"},
      {"2^32", "get_debug_traces", {{"limit", 4294967296ULL}}, limit + "invalid value: integer `4294967296`, expected u32"},
      {"string 5", "get_debug_traces", {{"limit", "5"}}, limit + "invalid type: string \"5\", expected u32"},
      {"snake-case key", "delete_recent_text_result", {{"result_id", "r"}},
       "invalid args `resultId` for command `delete_recent_text_result`: command delete_recent_text_result missing "
       "required key resultId"},
      {"i64 overflow", "delete_history_record", {{"id", 9223372036854775808ULL}},
       id + "invalid value: integer `9223372036854775808`, expected i64"},
      {"i64 fraction", "delete_history_record", {{"id", 2.0}}, id + "invalid type: floating point `2`, expected i64"},
      {"boolean as text", "mark_voice_gate_ready", {{"authed", "true"}},
       "invalid args `authed` for command `mark_voice_gate_ready`: invalid type: string \"true\", expected a boolean"},
      {"optional text of a number", "set_proxy_user_token", {{"token", 5}},
       "invalid args `token` for command `set_proxy_user_token`: invalid type: integer `5`, expected a string"},
      {"f64 from text", "position_wechat_auth_window", {{"x", "1"}, {"y", 0}, {"width", 1}, {"height", 1}},
       "invalid args `x` for command `position_wechat_auth_window`: invalid type: string \"1\", expected f64"},
      {"second argument", "position_wechat_auth_window", {{"x", 1.5}, {"y", 0}, {"width", 1}},
       "invalid args `height` for command `position_wechat_auth_window`: command position_wechat_auth_window "
       "missing required key height"},
      {"unknown action", "tray_popup_request_main_action", {{"action", "open"}},
       "invalid args `action` for command `tray_popup_request_main_action`: unknown variant `open`, expected "
       "`open_settings` or `check_update`"},
      {"entry without term", "add_user_dictionary_entry", {{"input", Json::object()}},
       "invalid args `input` for command `add_user_dictionary_entry`: missing field `term`"},
      {"priority 256", "add_user_dictionary_entry", {{"input", {{"term", "t"}, {"priority", 256}}}},
       "invalid args `input` for command `add_user_dictionary_entry`: invalid value: integer `256`, expected u8"},
      {"id before input", "update_user_dictionary_entry", {{"input", Json::object()}},
       "invalid args `id` for command `update_user_dictionary_entry`: command update_user_dictionary_entry missing "
       "required key id"},
      {"list of texts", "read_context_files", {{"paths", Json::array({"a", 1})}},
       "invalid args `paths` for command `read_context_files`: invalid type: integer `1`, expected a string"},
  };
  CommandHost host;
  // Every call comes from `main`, whichever windows a command admits, because decoding fails
  // before a caller rule is looked at. No body runs either, so the cases can share one host
  // without affecting each other.
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of(host.call("main", c.command, c.args)), c.error) << c.label;
  }
}

TEST(CommandDispatcher, ABytesPayloadFailsTheFirstPageArgumentButNotACommandWithout) {
  CommandHost host;
  const std::vector<std::uint8_t> bytes{1, 2, 3};
  // A bytes payload has no keys, so the first argument looked up by key fails, with a text of its
  // own rather than the one for a missing key.
  EXPECT_EQ(failure_of(host.page("main").start_invoke("get_debug_traces", bytes).get()),
            "invalid args `limit` for command `get_debug_traces`: command get_debug_traces expected a value for key "
            "limit but the IPC call used a bytes payload");
  // This command looks up no key, so the same bytes do no harm and its body answers.
  EXPECT_EQ(host.page("main").start_invoke("is_dev_mode", bytes).get(), PageReplyValue(Json(false)));
}

TEST(CommandDispatcher, OptionalArgumentsAreTheSameAbsentAndNull) {
  CommandHost host;
  const auto& credentials = *host.services().proxy_credentials;
  // A token is stored first so that clearing it can be seen; on a fresh host an empty token would
  // prove nothing.
  ASSERT_TRUE(host.call("main", "set_proxy_user_token", {{"token", "t"}}).has_value());
  EXPECT_EQ(host.call("main", "set_proxy_user_token"), PageReplyValue(Json(nullptr)));
  EXPECT_EQ(credentials.proxy_user_token(), std::nullopt) << "absent";
  // The call without the key has just cleared the token, so it is stored again before null is
  // tried.
  ASSERT_TRUE(host.call("main", "set_proxy_user_token", {{"token", "t"}}).has_value());
  EXPECT_EQ(host.call("main", "set_proxy_user_token", {{"token", nullptr}}), PageReplyValue(Json(nullptr)));
  EXPECT_EQ(credentials.proxy_user_token(), std::nullopt) << "null";
}

TEST(CallerRules, EachRuleAdmitsItsWindowsAndRefusesOthersWithItsText) {
  struct Case {
    CallerRule rule;
    std::vector<std::string> admitted;
    std::string refusal;
  };
  const std::vector<Case> cases{
      {CallerRule::TrayPopup, {"tray-popup"}, "command is restricted to the tray popup"},
      {CallerRule::MainRestore, {"main"}, "restore main window command is restricted to main"},
      {CallerRule::MainPendingAction, {"main"}, "pending main-window actions can only be consumed by main"},
      {CallerRule::MainGenericPreference, {"main"}, "generic preference updates are restricted to main"},
      {CallerRule::MainOrTrayPopup, {"main", "tray-popup"}, "preference control is restricted to main and tray-popup"},
      {CallerRule::MainOrAgentCard, {"main", "agent-card"}, "not allowed"},
      {CallerRule::ResultCardReplace, {"result-card"}, "replace_selection must come from result-card webview"},
      {CallerRule::ResultCardDismiss, {"result-card"}, "dismiss_pending_insert must come from result-card webview"},
      {CallerRule::ResultCardReady, {"result-card"}, "result-card ready must come from result-card webview"},
      {CallerRule::ResultCardClosed, {"result-card"},
       "result-card closed notice must come from result-card webview"},
  };
  // `capsule` is a window that none of the ten rules admits. `Main` and the empty label check that
  // labels are compared exactly and that a caller without a name is refused.
  const std::vector<std::string> windows{"main", "tray-popup", "agent-card", "result-card", "capsule", "Main", ""};
  for (const auto& c : cases) {
    for (const auto& window : windows) {
      const bool admitted = std::ranges::find(c.admitted, window) != c.admitted.end();
      const auto checked = app::commands::check_caller(c.rule, window);
      EXPECT_EQ(checked.has_value(), admitted) << c.refusal << " / " << window;
      // `error()` may only be read when there is no value, so a window admitted by mistake is
      // reported by the check above and skipped here.
      if (!admitted && !checked) {
        EXPECT_EQ(checked.error(), c.refusal);
      }
    }
  }
  EXPECT_TRUE(app::commands::check_caller(CallerRule::Any, "capsule").has_value());
}

TEST(CommandDispatcher, TheCallerRuleComesAfterDecodingAndBeforeTheBody) {
  CommandHost host;
  // The same window and command are called twice. With both arguments present the caller rule
  // refuses; without `value` the decoding error wins, which shows that decoding comes first.
  EXPECT_EQ(failure_of(host.call("tray-popup", "update_preference", {{"key", "region"}, {"value", "cn"}})),
            "generic preference updates are restricted to main");
  EXPECT_EQ(failure_of(host.call("tray-popup", "update_preference", {{"key", "region"}})),
            "invalid args `value` for command `update_preference`: command update_preference missing required key value");
  EXPECT_EQ(failure_of(host.call("main", "hide_tray_popup")), "command is restricted to the tray popup");
  EXPECT_EQ(failure_of(host.call("capsule", "replace_selection", {{"taskId", "t"}})),
            "replace_selection must come from result-card webview");
}

// The framework with the dispatcher as its handler and nothing registered.
class BareDispatch {
 public:
  // `lookup` chooses the command table: the real one by default, or a test's own. The handler has
  // to be set before the builder is moved into the running application, and the window added
  // before a page is opened on it.
  explicit BareDispatch(main::CommandDispatcher::Lookup lookup = &app::commands::find_command) {
    framework::Builder builder;
    builder.invoke_handler(main::CommandDispatcher({runtime.runtime_executor(), runtime.blocking_executor()}, lookup));
    running = std::make_unique<RunningApp>(std::move(builder));
    running->app().add_window("main");
    page = std::make_unique<TestPage>(running->app(), "main");
  }
  // The order matters: the page goes before its application, and the application before the
  // runtime whose executors its handler was given. Leaving this to the members' own destructors
  // would put `shutdown` out of place.
  ~BareDispatch() {
    page.reset();
    running.reset();
    runtime.shutdown();
  }

  common::AsyncRuntime runtime;
  std::unique_ptr<RunningApp> running;
  std::unique_ptr<TestPage> page;
};

TEST(CommandDispatcher, AStateThatIsNotRegisteredFailsTheCallUntilItIs) {
  // Made first, so that it outlives the application that comes to keep its services and their executors.
  CommandHost host;
  BareDispatch bare;
  // Each error names the field and the command, so a maintainer can tell which state was not
  // registered. The empty `paths` list below is a valid argument and leaves only the state to
  // fail.
  EXPECT_EQ(failure_of(bare.page->invoke("get_app_status")),
            "state not managed for field `services` on command `get_app_status`");
  EXPECT_EQ(failure_of(bare.page->invoke("read_context_files", {{"paths", Json::array()}})),
            "state not managed for field `approved` on command `read_context_files`");
  EXPECT_EQ(failure_of(bare.page->invoke("tray_popup_ready")),
            "state not managed for field `state` on command `tray_popup_ready`");

  // Registering the services on the application that is already running is enough for the next
  // call, so state is looked up for each call and not fixed when the handler is built.
  bare.running->app().manage(std::make_shared<app::AppServices>(host.services()));
  EXPECT_EQ(bare.page->invoke("get_app_status").value()["current_state"], "idle");
}

TEST(CommandDispatcher, RestartAppNeverReplies) {
  BareDispatch bare;
  // The future is kept instead of waited for at once, because no value will come. `get` below
  // returns only because the promise is destroyed; if the call were held on to, it would block.
  auto reply = bare.page->start_invoke("restart_app", Json::object());
  const auto outcome = bare.running->outcome();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->restart);
  // The call is dropped unanswered: its reply channel goes without a value.
  EXPECT_THROW(reply.get(), std::future_error);
}

// Rows of a table of the test's own, for what no command of the real table shows.
std::promise<void>* release_waiting = nullptr;

PageReplyValue where_sync_runs(CommandCall& call) { return Json(call.app().is_main_thread()); }
// The coroutine takes its call by value, so the call lives in the coroutine's frame and outlasts
// the function that started it. A synchronous body can take a reference, as it is finished when it
// returns.
boost::asio::awaitable<PageReplyValue> where_async_runs(CommandCall call) { co_return Json(call.app().is_main_thread()); }
PageReplyValue sync_throws(CommandCall&) { throw std::runtime_error("boom"); }
boost::asio::awaitable<PageReplyValue> async_throws(CommandCall) {
  throw std::runtime_error("boom");
  // Never reached, but needed: a `co_return` makes this function a coroutine, so the exception
  // comes out when it is awaited. Without it, the throw would happen in the plain call that
  // creates the awaitable.
  co_return Json(nullptr);
}
boost::asio::awaitable<PageReplyValue> waits_for_the_test(CommandCall call) {
  // `release_waiting` must point to a live promise before this command is invoked, and each
  // promise serves one call, since `get_future` throws the second time. The wait itself runs on
  // the blocking pool and holds up neither the main thread nor this coroutine's executor.
  auto wait = [future = release_waiting->get_future()]() mutable { future.wait(); };
  auto waited = co_await app::commands::run_blocking_job(call.blocking_pool(), std::move(wait), "waiting job failed");
  co_return waited ? PageReplyValue(Json("released")) : std::unexpected(waited.error());
}
boost::asio::awaitable<PageReplyValue> job_throws(CommandCall call) {
  // The throw happens inside the job, not in the body. `run_blocking_job` hands it back as an
  // error that starts with the text given here, so the body ends normally and the dispatcher's own
  // handling of exceptions is not involved.
  auto job = []() -> int { throw std::runtime_error("disk gone"); };
  auto result = co_await app::commands::run_blocking_job(call.blocking_pool(), std::move(job), "查询任务失败");
  co_return result ? PageReplyValue(Json(*result)) : std::unexpected(result.error());
}

constexpr std::array kTestRows{
    CommandRow{"where_sync_runs", Runs::Sync, {}, Injected::None, CallerRule::Any, where_sync_runs, nullptr},
    CommandRow{"where_async_runs", Runs::Async, {}, Injected::None, CallerRule::Any, nullptr, where_async_runs},
    CommandRow{"sync_throws", Runs::Sync, {}, Injected::None, CallerRule::Any, sync_throws, nullptr},
    CommandRow{"async_throws", Runs::Async, {}, Injected::None, CallerRule::Any, nullptr, async_throws},
    CommandRow{"waits_for_the_test", Runs::Async, {}, Injected::None, CallerRule::Any, nullptr, waits_for_the_test},
    CommandRow{"job_throws", Runs::Async, {}, Injected::None, CallerRule::Any, nullptr, job_throws},
};

// The returned pointer stays valid after the call because the table has static storage. An unknown
// name gives null.
const CommandRow* find_test_row(std::string_view name) {
  for (const CommandRow& row : kTestRows) {
    if (row.name == name) {
      return &row;
    }
  }
  return nullptr;
}

class TestTableDispatch : public ::testing::Test {
 protected:
  // The page is attached directly, not through `TestPage`, so that `invoke` can supply its own
  // sink and count replies; a future could show no more than one.
  TestTableDispatch() {
    auto attached = bare.running->app().attach_page("main", {}, [](const framework::EmittedEvent&) {});
    page = attached.value();
  }

  // Every reply the call gets, after the main thread and the tasks have settled.
  struct Replies {
    // Replies may arrive on another thread than the one reading them, so `values` is touched only
    // under this lock.
    std::mutex mutex;
    std::vector<PageReplyValue> values;
    std::promise<void> first;
    // Initialised from `first`, so it has to stay declared after it.
    std::shared_future<void> arrived = first.get_future().share();
  };
  std::shared_ptr<Replies> invoke(const std::string& command) {
    auto replies = std::make_shared<Replies>();
    // The sink shares ownership of the record, so a reply that comes after the test has let go of
    // it still has somewhere to write.
    const framework::PageReply reply(framework::PageReply::Sink([replies](PageReplyValue value) {
      std::lock_guard lock(replies->mutex);
      replies->values.push_back(std::move(value));
      // Only the first reply sets the promise, since setting it twice throws. A second one just
      // makes `values` longer, and the count in `only_reply` then shows it.
      if (replies->values.size() == 1) {
        replies->first.set_value();
      }
    }));
    // A value here means only that the call was accepted; the command's result goes to the sink.
    EXPECT_TRUE(bare.running->app().invoke_from_page(page, command, Json::object(), reply).has_value());
    return replies;
  }
  static PageReplyValue only_reply(const std::shared_ptr<Replies>& replies) {
    // The time limit turns a lost reply into a failure instead of a hang. The checks do not stop
    // the function, so an empty list still needs the stand-by error returned below.
    EXPECT_EQ(replies->arrived.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    std::lock_guard lock(replies->mutex);
    EXPECT_EQ(replies->values.size(), 1u);
    return replies->values.empty() ? PageReplyValue(std::unexpected("no reply")) : replies->values.front();
  }

  BareDispatch bare{&find_test_row};
  framework::PageId page = 0;
};

TEST_F(TestTableDispatch, SyncBodiesRunOnTheMainThreadAndAsyncOnesOffIt) {
  EXPECT_EQ(only_reply(invoke("where_sync_runs")), PageReplyValue(Json(true)));
  EXPECT_EQ(only_reply(invoke("where_async_runs")), PageReplyValue(Json(false)));
}

TEST_F(TestTableDispatch, ABodyThatThrowsRepliesOnceWithAnError) {
  // The first two texts come from the dispatcher, which names the command; the third begins with
  // the job's own text. All three share the form `task panicked: ` followed by the exception's
  // message.
  EXPECT_EQ(only_reply(invoke("sync_throws")),
            PageReplyValue(std::unexpected("command sync_throws failed: task panicked: boom")));
  EXPECT_EQ(only_reply(invoke("async_throws")),
            PageReplyValue(std::unexpected("command async_throws failed: task panicked: boom")));
  EXPECT_EQ(only_reply(invoke("job_throws")),
            PageReplyValue(std::unexpected("查询任务失败: task panicked: disk gone")));
  bare.running->settle();
}

TEST_F(TestTableDispatch, AnAsyncCommandLeavesTheMainThreadFreeUntilItReplies) {
  std::promise<void> release;
  release_waiting = &release;
  auto waiting = invoke("waits_for_the_test");
  // The synchronous body needs the main thread, so its reply while the other command is still
  // waiting shows that the thread is free.
  EXPECT_EQ(only_reply(invoke("where_sync_runs")), PageReplyValue(Json(true)));
  // Still unanswered at this point, so the waiting command really overlapped the synchronous one
  // and had not simply finished before it.
  EXPECT_EQ(waiting->arrived.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(only_reply(waiting), PageReplyValue(Json("released")));
  // `release` is local to this test, so the global pointer must not outlive it.
  release_waiting = nullptr;
}

}  // namespace
}  // namespace talvoro::testing
