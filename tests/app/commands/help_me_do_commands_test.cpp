// The help-me-do task commands and the agent page bridge over the application's own task manager: the
// replies, the events every window hears, the agent's status words with their defaults, and who may
// call the agent page's commands.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands/agent_proxy_base.hpp"
#include "core/deployment/deployment_settings.hpp"
#include "support/command_host.hpp"
#include "support/event_recorder.hpp"
#include "support/eventually.hpp"

namespace talvoro::testing {
namespace {

using common::json::Json;
using core::HelpMeDoTaskStatus;
using framework::PageReplyValue;

// Calls the page commands by name on a CommandHost and checks the reply, the state of the host's
// own task manager and the events the recorder heard against one another. Tasks are mostly made
// and finished directly on the manager, which emits nothing here, so the recorder counts just what
// commands announce. Expected payloads are mostly built from the manager after the command has
// run, so an announcement must show the state the command left behind. A refusal is compared as a
// whole reply, so its text must match to the character. The last test leaves the fixture aside and
// starts hosts with their own environment.
PageReplyValue refused(std::string text) { return std::unexpected(std::move(text)); }

class HelpMeDoCommandsTest : public ::testing::Test {
 protected:
  // This is the manager the commands themselves work on, so a direct call here sets up or reads
  // the same tasks a command sees.
  core::HelpMeDoTaskManager& tasks() { return *host.services().help_me_do_tasks; }

  // Returns the id of a new running task. Diagnostics stay absent unless a test gives them, and
  // they can decide whether an answer's text is kept.
  std::string create(core::HelpMeDoTaskKind kind = core::HelpMeDoTaskKind::Text,
                     std::optional<core::HelpMeDoTaskDiagnostics> diagnostics = std::nullopt) {
    core::NewHelpMeDoTask request;
    // Counted up before use, so the first task of a test has "trace-1"; the agent input test
    // expects that value.
    request.trace_id = "trace-" + std::to_string(++created_);
    request.kind = kind;
    // The list test searches the reply for the opening characters of this text, so changing it
    // here alone would leave that check proving nothing.
    request.instruction = "把这段话翻成英文";
    // A selected-text source does not by itself drop the answer's text: tasks made with this
    // default keep their result after a success. The diagnostics' primary_material makes the
    // difference.
    request.source_kind = core::HelpMeDoSourceKind::SelectedText;
    request.focus = core::FocusSnapshot{"Notes", "com.example.notes", ""};
    request.diagnostics = std::move(diagnostics);
    return tasks().create_running_with_diagnostics(std::move(request)).task.task_id;
  }
  // Makes a task and ends it straight on the manager. A status other than Succeeded or Failed
  // takes the cancel branch, Running included.
  std::string finished(core::HelpMeDoTaskStatus status) {
    const std::string id = create();
    if (status == HelpMeDoTaskStatus::Succeeded) {
      tasks().mark_succeeded(id, core::HelpMeDoAnswer{"答案", "proxy", std::nullopt, 12});
    } else if (status == HelpMeDoTaskStatus::Failed) {
      tasks().mark_failed(id, core::HelpMeDoFailure{"ERR_HMD_101", "失败"});
    } else {
      // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
      // stand in a function that returns one.
      EXPECT_TRUE(tasks().cancel(id).has_value());
    }
    return id;
  }

  // The events emitted so far, once `count` have come.
  std::vector<framework::EmittedEvent> events(std::size_t count) {
    // Waits for at least `count` events, so the list may hold more; a test that needs an exact
    // number checks the size itself.
    EXPECT_TRUE(eventually([&] { return emitted.size() >= count; })) << "waited for " << count;
    return emitted.events();
  }
  Json counters() { return to_json(tasks().counters()); }
  // The task must still be in the manager, since the lookup is dereferenced unchecked; take the
  // projection before a task is cleared.
  Json projection(const std::string& id) { return to_json(core::SafeHelpMeDoTask::from(*tasks().get(id))); }

  // The calling window is a parameter because it decides whether the report is let in at all.
  PageReplyValue report(const std::string& window, Json args) {
    return host.call(window, "report_help_me_do_agent_result", std::move(args));
  }

  CommandHost host;
  // Built from the host's app, so it has to be declared after `host`; members are constructed in
  // declaration order and destroyed in reverse.
  EventRecorder emitted{host.app()};
  int created_ = 0;
};

TEST_F(HelpMeDoCommandsTest, TheListIsEveryTaskNewestFirstWithTheCounters) {
  create();
  finished(HelpMeDoTaskStatus::Failed);
  // Asked from the capsule window, which is refused the agent page's commands but may read the
  // list.
  const auto reply = host.call("capsule", "list_help_me_do_tasks");
  ASSERT_TRUE(reply.has_value()) << reply.error();
  // The expected order is taken from the manager's snapshot, so this shows that the command keeps
  // that order rather than sorting anew.
  Json in_snapshot_order = Json::array();
  for (const auto& task : tasks().snapshot()) {
    in_snapshot_order.push_back(projection(task.task_id));
  }
  EXPECT_EQ((*reply)["tasks"], in_snapshot_order);
  EXPECT_EQ((*reply)["tasks"].size(), 2u);
  // The failed task is the unread one; the running task adds to total and running but not to
  // unread.
  EXPECT_EQ((*reply)["counters"], (Json{{"total", 2}, {"running", 1}, {"unread", 1}}));
  EXPECT_EQ(reply->dump().find("把这段话"), std::string::npos) << "the instruction stays out of the list";
  // The lookups by name above would pass in whatever order the keys came, so the first two keys
  // are compared in iteration order.
  EXPECT_EQ(std::vector<std::string>({"tasks", "counters"}),
            std::vector<std::string>({reply->begin().key(), std::next(reply->begin()).key()}));
}

TEST_F(HelpMeDoCommandsTest, MarkingReadAndCancellingAnnounceTheTaskWithTheCounters) {
  const std::string done = finished(HelpMeDoTaskStatus::Succeeded);
  const std::string running = create();

  EXPECT_EQ(host.call("main", "mark_help_me_do_task_read", {{"taskId", done}}), PageReplyValue(Json(nullptr)));
  auto heard = events(1);
  EXPECT_EQ(heard[0].name, "help_me_do_task_upsert");
  // No target window is set, which makes the event one for every window.
  EXPECT_EQ(heard[0].target, std::nullopt);
  // Both expected parts are read after the command, so the event must carry the task already
  // marked read and the counters that follow from it.
  EXPECT_EQ(heard[0].payload, (Json{{"task", projection(done)}, {"counters", counters()}}));
  EXPECT_EQ(heard[0].payload["task"]["unread"], false);

  const auto cancelled = host.call("main", "cancel_help_me_do_task", {{"taskId", running}});
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error();
  EXPECT_EQ((*cancelled)["status"], "cancelled");
  heard = events(2);
  EXPECT_EQ(heard[1].payload, (Json{{"task", *cancelled}, {"counters", counters()}}));
  EXPECT_EQ(heard[1].payload["counters"]["running"], 0);

  // The refusal names the status with a capital, "Succeeded", unlike the lower-case words such as
  // "cancelled" in the task's JSON.
  EXPECT_EQ(host.call("main", "cancel_help_me_do_task", {{"taskId", done}}),
            refused("task " + done + " is not running (current: Succeeded)"));
  EXPECT_EQ(host.call("main", "cancel_help_me_do_task", {{"taskId", running}}),
            refused("task " + running + " is not running (current: Cancelled)"));
  // A trailing space makes an existing id unknown to these three commands: it is not trimmed, and
  // the refusal repeats it with the space.
  for (const char* command : {"cancel_help_me_do_task", "mark_help_me_do_task_read", "get_help_me_do_retry_info"}) {
    EXPECT_EQ(host.call("main", command, {{"taskId", done + " "}}), refused("task not found: " + done + " "))
        << command << ": ids are compared exactly";
  }
  // The two events belong to the mark and the cancel; the five refusals since then added none.
  EXPECT_EQ(emitted.size(), 2u) << "a refused command announces nothing";
}

TEST_F(HelpMeDoCommandsTest, ClearingRemovesARunningTaskAndAnnouncesOnlyARemoval) {
  const std::string running = create();
  // An unknown id answers false instead of a refusal, and the single event expected below shows
  // that it announces nothing.
  EXPECT_EQ(host.call("main", "clear_help_me_do_task", {{"taskId", "hmd-task-none"}}), PageReplyValue(Json(false)));
  EXPECT_EQ(host.call("main", "clear_help_me_do_task", {{"taskId", running}}), PageReplyValue(Json(true)));
  const auto heard = events(1);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].name, "help_me_do_task_removed");
  // The counters are taken after the removal, so they are already zero; the payload carries the id
  // alone, not a task projection.
  EXPECT_EQ(heard[0].payload,
            (Json{{"task_id", running}, {"counters", {{"total", 0}, {"running", 0}, {"unread", 0}}}}));
  EXPECT_EQ(tasks().get(running), std::nullopt);
}

TEST_F(HelpMeDoCommandsTest, ClearingCompletedTasksAnnouncesEachRemovalWithTheSameCounters) {
  // With nothing to clear the answer is 0 and no event follows, which the exact count of two
  // further down relies on.
  EXPECT_EQ(host.call("main", "clear_completed_help_me_do_tasks"), PageReplyValue(Json(0)));
  const std::string failed = finished(HelpMeDoTaskStatus::Failed);
  const std::string running = create();
  const std::string cancelled = finished(HelpMeDoTaskStatus::Cancelled);
  std::vector<std::string> removed_in_list_order;
  // The order is noted before the clear, because afterwards the removed tasks are no longer in the
  // snapshot.
  for (const auto& task : tasks().snapshot()) {
    if (task.task_id != running) {
      removed_in_list_order.push_back(task.task_id);
    }
  }
  ASSERT_EQ(removed_in_list_order.size(), 2u);
  EXPECT_EQ(host.call("main", "clear_completed_help_me_do_tasks"), PageReplyValue(Json(2)));
  // Three tasks less the two finished ones leave a total of 1. Both events carry this final count,
  // not 2 and then 1, so the announcements follow the whole clear.
  const Json after{{"total", 1}, {"running", 1}, {"unread", 0}};
  const auto heard = events(2);
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0].payload, (Json{{"task_id", removed_in_list_order[0]}, {"counters", after}}));
  EXPECT_EQ(heard[1].payload, (Json{{"task_id", removed_in_list_order[1]}, {"counters", after}}));
  EXPECT_EQ(tasks().get(failed), std::nullopt);
  EXPECT_EQ(tasks().get(cancelled), std::nullopt);
  EXPECT_TRUE(tasks().get(running).has_value());
  // The running task is still there but does not count as completed, so a second clear answers 0
  // and the number of events stays at two.
  EXPECT_EQ(host.call("main", "clear_completed_help_me_do_tasks"), PageReplyValue(Json(0)));
  EXPECT_EQ(emitted.size(), 2u);
}

TEST_F(HelpMeDoCommandsTest, RetryInfoNamesTheTaskAndItsKindUnlessItIsStillRunning) {
  const std::string running = create(core::HelpMeDoTaskKind::ImageGeneration);
  EXPECT_EQ(host.call("main", "get_help_me_do_retry_info", {{"taskId", running}}),
            refused("cannot retry a running task"));
  // Ending the task is all that changes between the two calls, so the running state alone caused
  // the refusal.
  tasks().mark_failed(running, core::HelpMeDoFailure{"ERR_HMD_101", "x"});
  EXPECT_EQ(host.call("main", "get_help_me_do_retry_info", {{"taskId", running}}),
            PageReplyValue(Json{{"original_task_id", running}, {"kind", "image_generation"}}));
}

TEST_F(HelpMeDoCommandsTest, TheAgentInputIsTheTasksMaterialAndAcknowledgesTheTakeOver) {
  EXPECT_EQ(host.call("agent-card", "get_help_me_do_agent_input", {{"taskId", "hmd-task-x"}}),
            refused("task not found: hmd-task-x"));
  // A refused request must not leave an acknowledgement behind for an id that has no task.
  EXPECT_FALSE(tasks().is_agent_acknowledged("hmd-task-x"));

  const std::string id = finished(HelpMeDoTaskStatus::Succeeded);
  // Context can be attached after the task has finished; the block and the intent word given here
  // come back in the input below.
  tasks().attach_agent_context(
      id,
      {core::HelpMeDoContextBlock{"b1", "selection", "selected_text", "原文", "2026-05-02T08:00:00+08:00", 2, false}},
      std::string("translate"));
  const auto input = host.call("agent-card", "get_help_me_do_agent_input", {{"taskId", id}});
  ASSERT_TRUE(input.has_value()) << input.error();
  const Json expected{{"task_id", id},
                      {"instruction", "把这段话翻成英文"},
                      {"trace_id", "trace-1"},
                      {"source_kind", "selected_text"},
                      {"intent_hint", "translate"},
                      {"context_blocks", Json::array({Json{{"id", "b1"},
                                                           {"role", "selection"},
                                                           {"source", "selected_text"},
                                                           {"text", "原文"},
                                                           {"captured_at", "2026-05-02T08:00:00+08:00"},
                                                           {"chars", 2},
                                                           {"truncated", false}}})},
                      {"target_focus_app_name", "Notes"}};
  // The dumped texts are compared because they also differ when the same keys come in another
  // order.
  EXPECT_EQ(input->dump(), expected.dump()) << "keys in their order";
  EXPECT_TRUE(tasks().is_agent_acknowledged(id)) << "a finished task still yields its input";
}

TEST_F(HelpMeDoCommandsTest, TheAgentPagesCommandsAreRefusedToOtherWindowsAndChangeNothing) {
  const std::string id = create();
  // The near misses "agent-card-2" and "Main" show that window names are matched whole and by
  // case.
  for (const std::string window : {"result-card", "capsule", "agent-card-2", "Main"}) {
    EXPECT_EQ(host.call(window, "get_help_me_do_agent_input", {{"taskId", id}}), refused("not allowed"));
    // The report is otherwise valid, so the window is the only ground for refusing it.
    EXPECT_EQ(report(window, {{"taskId", id}, {"status", "succeeded"}, {"text", "x"}}), refused("not allowed"));
    EXPECT_EQ(host.call(window, "get_agent_proxy_base_url"), refused("not allowed"));
  }
  EXPECT_FALSE(tasks().is_agent_acknowledged(id));
  EXPECT_EQ(tasks().get(id)->status, HelpMeDoTaskStatus::Running);
  EXPECT_TRUE((emitted.size() == 0));
}

// One report that must be refused: the label is shown when the check fails, and the text is the
// whole expected refusal.
struct RefusedReport {
  std::string label;
  Json args;
  std::string text;
};

TEST_F(HelpMeDoCommandsTest, AReportIsRefusedForABadWordAnUnknownTaskOrASuccessWithoutText) {
  const std::string id = create();
  // The cases share one running task, which works because a refused report changes nothing. The
  // status word is echoed untrimmed, hence the two spaces before "failed". An unknown task with no
  // text is reported as not found, so the lookup comes before the check for text, and a null text
  // counts as missing.
  const std::vector<RefusedReport> cases{
      {"capital S",
       {{"taskId", id}, {"status", "Succeeded"}, {"text", "x"}},
       "invalid status: Succeeded (expected succeeded | failed | aborted)"},
      {"padded word",
       {{"taskId", id}, {"status", " failed"}},
       "invalid status:  failed (expected succeeded | failed | aborted)"},
      {"empty word", {{"taskId", id}, {"status", ""}}, "invalid status:  (expected succeeded | failed | aborted)"},
      {"unknown task before missing text",
       {{"taskId", "hmd-task-none"}, {"status", "succeeded"}},
       "task not found: hmd-task-none"},
      {"no text", {{"taskId", id}, {"status", "succeeded"}}, "succeeded status requires text"},
      {"null text", {{"taskId", id}, {"status", "succeeded"}, {"text", nullptr}}, "succeeded status requires text"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(report("agent-card", c.args), refused(c.text)) << c.label;
  }
  EXPECT_EQ(tasks().get(id)->status, HelpMeDoTaskStatus::Running);
  EXPECT_TRUE((emitted.size() == 0));
}

TEST_F(HelpMeDoCommandsTest, ASuccessKeepsTheTextWithItsDefaultsAndAnnouncesTheTask) {
  const std::string id = create();
  // Set beforehand so that the check below can see the report take the acknowledgement away.
  tasks().mark_agent_acknowledged(id);
  // Text has to be present but may be empty, and the main window may report as well as the agent
  // card.
  const auto reply = report("main", {{"taskId", id}, {"status", "succeeded"}, {"text", ""}});
  ASSERT_TRUE(reply.has_value()) << reply.error();
  const auto task = *tasks().get(id);
  EXPECT_EQ(task.status, HelpMeDoTaskStatus::Succeeded);
  EXPECT_EQ(task.result, std::optional<std::string>(""));
  // With the optional fields left out, the provider becomes "agent" and the duration 0, while the
  // model stays absent.
  EXPECT_EQ(task.provider, std::optional<std::string>("agent"));
  EXPECT_EQ(task.model, std::nullopt);
  EXPECT_EQ(task.duration_ms, std::optional<std::uint64_t>(0));
  EXPECT_FALSE(tasks().is_agent_acknowledged(id));
  EXPECT_EQ(*reply, projection(id));
  EXPECT_EQ(events(1)[0].payload, (Json{{"task", *reply}, {"counters", counters()}}));

  // A second task, because the first has already ended; here the optional fields are given and
  // must replace the defaults.
  const std::string given = create();
  ASSERT_TRUE(report("agent-card", {{"taskId", given},
                                    {"status", "succeeded"},
                                    {"text", "答案"},
                                    {"provider", ""},
                                    {"model", "m-1"},
                                    {"durationMs", 1500}})
                  .has_value());
  EXPECT_EQ(tasks().get(given)->provider, std::optional<std::string>("")) << "an empty text is no absent one";
  EXPECT_EQ(tasks().get(given)->model, std::optional<std::string>("m-1"));
  EXPECT_EQ(tasks().get(given)->duration_ms, std::optional<std::uint64_t>(1500));
  EXPECT_EQ(tasks().get(given)->result, std::optional<std::string>("答案"));
}

TEST_F(HelpMeDoCommandsTest, AnAnswerAboutTheSelectionKeepsOnlyItsCharacterCount) {
  core::HelpMeDoTaskDiagnostics diagnostics;
  // This marks the answer as being about the selected text, and for such a task the success drops
  // the text and stores its length.
  diagnostics.primary_material = "selected_text";
  const std::string id = create(core::HelpMeDoTaskKind::Text, diagnostics);
  ASSERT_TRUE(report("agent-card", {{"taskId", id}, {"status", "succeeded"}, {"text", "你好吗"}}).has_value());
  const auto task = *tasks().get(id);
  EXPECT_EQ(task.status, HelpMeDoTaskStatus::Succeeded);
  EXPECT_EQ(task.result, std::nullopt);
  // The three characters take nine bytes in UTF-8, so a byte count would give 9 here.
  EXPECT_EQ(task.result_chars, std::optional<std::uint64_t>(3)) << "characters, not bytes";
}

TEST_F(HelpMeDoCommandsTest, AFailureTakesItsDefaultsOrTheGivenTextsEvenWhenEmpty) {
  const std::string plain = create();
  // The text sent with a failure is accepted but not stored, as the absent result below shows.
  ASSERT_TRUE(report("agent-card", {{"taskId", plain}, {"status", "failed"}, {"text", "ignored"}}).has_value());
  EXPECT_EQ(tasks().get(plain)->status, HelpMeDoTaskStatus::Failed);
  EXPECT_EQ(tasks().get(plain)->error_code, std::optional<std::string>("ERR_AGENT_FAILED"));
  EXPECT_EQ(tasks().get(plain)->error_message, std::optional<std::string>("Agent 任务失败"));
  EXPECT_EQ(tasks().get(plain)->result, std::nullopt);

  const std::string given = create();
  ASSERT_TRUE(report("agent-card",
                     {{"taskId", given}, {"status", "failed"}, {"errorCode", ""}, {"errorMessageSafe", "网络断开"}})
                  .has_value());
  // The default code is for an absent field only; an empty one is stored as it came.
  EXPECT_EQ(tasks().get(given)->error_code, std::optional<std::string>(""));
  EXPECT_EQ(tasks().get(given)->error_message, std::optional<std::string>("网络断开"));
}

TEST_F(HelpMeDoCommandsTest, AnAbortCancelsARunningTaskAndLeavesAFinishedOneAsItIs) {
  const std::string running = create();
  const auto aborted = report("agent-card", {{"taskId", running}, {"status", "aborted"}});
  ASSERT_TRUE(aborted.has_value()) << aborted.error();
  EXPECT_EQ((*aborted)["status"], "cancelled");

  const std::string done = finished(HelpMeDoTaskStatus::Succeeded);
  const Json before = projection(done);
  // Unlike cancel_help_me_do_task, which refuses a finished task, an abort report succeeds and
  // answers with the unchanged task.
  EXPECT_EQ(report("agent-card", {{"taskId", done}, {"status", "aborted"}}), PageReplyValue(before));
  // The first event belongs to the running task's abort, so the finished task's announcement is at
  // index 1.
  const auto heard = events(2);
  EXPECT_EQ(heard[1].name, "help_me_do_task_upsert") << "announced all the same";
  EXPECT_EQ(heard[1].payload["task"], before);
}

TEST_F(HelpMeDoCommandsTest, ALateSuccessLeavesATaskTheUserCancelled) {
  const std::string id = create();
  ASSERT_TRUE(host.call("main", "cancel_help_me_do_task", {{"taskId", id}}).has_value());
  // The late report is not an error to the agent page: it gets a normal reply showing the task as
  // cancelled, and its text is discarded.
  const auto reply = report("agent-card", {{"taskId", id}, {"status", "succeeded"}, {"text", "迟到的答案"}});
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ((*reply)["status"], "cancelled");
  EXPECT_EQ(tasks().get(id)->result, std::nullopt);
}

TEST(AgentProxyBaseUrl, IsTheActiveVoiceBaseWithItsSlashOrTheBuildsOwnAddress) {
  {
    // The blanks around the address are trimmed while the slash at its end is kept.
    CommandHost host({.env = {{"PROXY_URL", " http://agent.test:8080/api/ "}}});
    EXPECT_EQ(host.call("agent-card", "get_agent_proxy_base_url"), PageReplyValue(Json("http://agent.test:8080/api/")));
  }
  {
    CommandHost host({.env = {{"PROXY_URL", "   "}}});
    // The expected address is asked of the started host's own route, so the test holds whichever
    // region is active.
    const std::string region_endpoint =
        host.started().proxy.route->region_base_url(host.started().proxy.route->active_route_region());
    EXPECT_EQ(host.call("main", "get_agent_proxy_base_url"), PageReplyValue(Json(region_endpoint)))
        << "a blank value is replaced by the region endpoint at start-up";
  }
  // A default-made handle has no services to ask, so the address falls back to the one in the
  // build's deployment settings.
  EXPECT_EQ(app::commands::resolve_agent_proxy_base_url(framework::AppHandle()),
            core::deployment::build_deployment().default_agent_base_url)
      << "before the services are registered";
}

}  // namespace
}  // namespace talvoro::testing
