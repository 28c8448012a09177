/*
 * Drives the in-memory task manager through a task's life: created as running, then marked
 * succeeded or failed, or cancelled, and later read, cleared or evicted. The fixture pairs a fresh
 * manager with a clock moved by hand, so created_at and updated_at can be checked to the
 * millisecond. Tests keep the id from a create call and pass it to later marks, which return the
 * task as it then stands. The last three tests need no manager: they check how a routed contract
 * becomes diagnostics and a task kind, and how an attached text becomes a context block.
 */
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/help_me_do_task_manager/in_memory_help_me_do_task_manager.hpp"
#include "core/local_intent_router/local_intent_router.hpp"
#include "support/manual_clock.hpp"

namespace talvoro::core {
namespace {

using namespace std::chrono_literals;
using Status = HelpMeDoTaskStatus;

class TaskManagerTest : public ::testing::Test {
 protected:
  // Moves the clock on by 1 ms before creating, so tasks made through this helper have distinct,
  // rising created_at values. A test that needs two equal times has to call the manager directly.
  HelpMeDoTask create(std::string instruction = "帮我写一封邮件") {
    clock.advance(1ms);
    return manager.create_running_with_diagnostics({.trace_id = "trace-1", .instruction = std::move(instruction)}).task;
  }

  HelpMeDoTask create_with_diagnostics(std::string execution_path) {
    HelpMeDoTaskDiagnostics diagnostics;
    diagnostics.execution_path = std::move(execution_path);
    return manager
        .create_running_with_diagnostics({.trace_id = "trace-1", .instruction = "x", .diagnostics = diagnostics})
        .task;
  }

  // The fields are result, provider, model and duration in milliseconds. The id must be known: an
  // unknown one gives an empty value, which is dereferenced here without a check.
  std::string succeed(const std::string& id) { return manager.mark_succeeded(id, {"答案", "qwen", "m", 5})->task_id; }

  // Declared before manager because members are initialised in declaration order and manager is
  // built from clock.
  testing::ManualClock clock{std::chrono::system_clock::time_point{1'700'000'000'000ms}};
  InMemoryHelpMeDoTaskManager manager{clock};
};

TEST_F(TaskManagerTest, CreatesARunningTaskWithIdTimesAndProgressLabel) {
  FocusSnapshot focus{"Notes", "com.example.notes", ""};
  const auto created = manager.create_running_with_diagnostics({.trace_id = "trace-abc",
                                                                .kind = HelpMeDoTaskKind::Search,
                                                                .instruction = "  查一下天气  ",
                                                                .source_kind = HelpMeDoSourceKind::SelectedText,
                                                                .focus = focus});
  const HelpMeDoTask& task = created.task;
  // The part after the prefix has the form of a version 4 UUID in lower case: its third group
  // starts with 4 and its fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(task.task_id, std::regex("hmd-task-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << task.task_id;
  EXPECT_EQ(task.trace_id, "trace-abc");
  EXPECT_EQ(task.instruction, "  查一下天气  ");  // stored unchanged
  EXPECT_EQ(task.title, "查一下天气");
  EXPECT_EQ(task.kind, HelpMeDoTaskKind::Search);
  EXPECT_EQ(task.status, Status::Running);
  EXPECT_EQ(task.source_kind, HelpMeDoSourceKind::SelectedText);
  EXPECT_EQ(task.focus, focus);
  EXPECT_EQ(task.progress_label, "思考中");
  EXPECT_EQ(task.created_at, 1'700'000'000'000);
  EXPECT_EQ(task.updated_at, task.created_at);
  EXPECT_FALSE(task.unread);
  EXPECT_TRUE(created.evicted_task_ids.empty());
  EXPECT_EQ(manager.get(task.task_id), task);
  EXPECT_NE(create().task_id, task.task_id);
}

TEST_F(TaskManagerTest, TitleIsTheTrimmedInstructionCutAfter24Characters) {
  // Each character takes three bytes in UTF-8, so this is 72 bytes. It survives whole as a title,
  // which shows that the limit counts characters. One more character gives the first 24 plus an
  // ellipsis, 25 in all.
  const std::string twenty_four = "一二三四五六七八九十一二三四五六七八九十一二三四";
  // An instruction of nothing but white space, the full-width space U+3000 included, gets a
  // placeholder title.
  const struct {
    std::string instruction;
    std::string title;
  } cases[] = {
      {" \u3000 ", "（空指令）"},
      {"", "（空指令）"},
      {twenty_four, twenty_four},
      {twenty_four + "五", twenty_four + "…"},
      {" abc ", "abc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(create(c.instruction).title, c.title) << c.instruction;
  }
}

TEST_F(TaskManagerTest, TwentyFirstTaskEvictsTheOldestFinishedOne) {
  // Twenty finished tasks fill the list exactly. The new task counts towards the limit and makes
  // 21, so one has to go, and ids.front() was created first.
  std::vector<std::string> ids;
  for (int i = 0; i < 20; ++i) {
    ids.push_back(succeed(create().task_id));
  }
  const auto created = manager.create_running_with_diagnostics({.trace_id = "t", .instruction = "new"});
  EXPECT_EQ(created.evicted_task_ids, std::vector<std::string>{ids.front()});
  EXPECT_EQ(manager.counters().total, 20U);
  EXPECT_FALSE(manager.get(ids.front()));
}

TEST_F(TaskManagerTest, RunningTasksAreNeverEvicted) {
  // With nothing finished there is nothing to evict, so the limit of 20 gives way and the total
  // reaches 21. Code that uses the manager can't treat 20 as a hard ceiling.
  for (int i = 0; i < 20; ++i) {
    create();
  }
  EXPECT_TRUE(manager.create_running_with_diagnostics({.instruction = "x"}).evicted_task_ids.empty());
  EXPECT_EQ(manager.counters().total, 21U);
}

TEST_F(TaskManagerTest, OnlyTheFinishedTaskGoesWhenTheRestRun) {
  std::vector<std::string> ids;
  for (int i = 0; i < 22; ++i) {
    ids.push_back(create().task_id);
  }
  // The new task makes 23, three over the limit, but only ids[7] is finished. Eviction takes what
  // it can and leaves 22.
  manager.mark_failed(ids[7], {"ERR_X", "boom"});
  const auto created = manager.create_running_with_diagnostics({.instruction = "x"});
  EXPECT_EQ(created.evicted_task_ids, std::vector<std::string>{ids[7]});
  EXPECT_EQ(manager.counters().total, 22U);
}

TEST_F(TaskManagerTest, EvictionTakesTheOldestFinishedAndRemovesFromTheBackOfTheList) {
  // 22 running tasks, four of which finish; the 23rd needs three evictions.
  std::vector<std::string> ids;
  for (int i = 0; i < 22; ++i) {
    ids.push_back(create().task_id);
  }
  // Tasks finish in the order 15, 3, 20, 10. Going by that order would evict 20 and keep 10; going
  // by creation evicts 3, 10 and 15 and keeps 20.
  manager.mark_succeeded(ids[15], {"a", "p", {}, 0});
  manager.cancel(ids[3]);
  manager.mark_failed(ids[20], {"E", "m"});
  manager.mark_failed(ids[10], {"E", "m"});
  const auto created = manager.create_running_with_diagnostics({.instruction = "x"});
  // The ids come back in removal order, from the back of the list forwards, so the newest of the
  // three is first. Erasing from the back leaves the positions of earlier entries unchanged.
  EXPECT_EQ(created.evicted_task_ids, (std::vector<std::string>{ids[15], ids[10], ids[3]}));
  EXPECT_EQ(manager.counters().total, 20U);
  EXPECT_TRUE(manager.get(ids[20]));
}

TEST_F(TaskManagerTest, MarksSetOutcomeFieldsAsTheirTableSays) {
  // One task goes through all the marks below in turn. A failed or succeeded task can be marked
  // again, and each mark starts from the fields the last one left.
  const auto id = create().task_id;
  clock.advance(50ms);
  auto task = manager.mark_failed_with_fallback(id, {"本地整理", {"ERR_HMD_101", "超时"}});
  ASSERT_TRUE(task);
  EXPECT_EQ(task->status, Status::Failed);
  EXPECT_EQ(task->result, "本地整理");
  EXPECT_EQ(task->provider, "fallback");
  EXPECT_EQ(task->error_code, "ERR_HMD_101");
  EXPECT_EQ(task->error_message, "超时");
  EXPECT_FALSE(task->progress_label);
  EXPECT_TRUE(task->unread);
  EXPECT_EQ(task->updated_at, task->created_at + 50);

  task = manager.mark_failed_with_safe_fallback(id, {12, {"ERR_HMD_102", "坏"}});
  EXPECT_FALSE(task->result);
  EXPECT_EQ(task->result_chars, 12U);

  // A plain failure brings no output, so text and count both go, while the provider is left over
  // from an earlier mark.
  task = manager.mark_failed(id, {"ERR_AGENT_TIMEOUT", "Agent 运行超时"});
  EXPECT_FALSE(task->result);
  EXPECT_FALSE(task->result_chars);
  EXPECT_EQ(task->provider, "fallback");  // unchanged by a plain failure

  task = manager.mark_succeeded_with_safe_result(id, {42, "agent", "gpt", 900});
  EXPECT_EQ(task->status, Status::Succeeded);
  EXPECT_FALSE(task->result);
  EXPECT_EQ(task->result_chars, 42U);
  EXPECT_EQ(task->provider, "agent");
  EXPECT_EQ(task->model, "gpt");
  EXPECT_EQ(task->duration_ms, 900U);
  EXPECT_EQ(SafeHelpMeDoTask::from(*task).result_chars, 42U);
  EXPECT_TRUE(SafeHelpMeDoTask::from(*task).has_result);

  // Storing the text clears the stored count of 42, so the two can't disagree; the safe form then
  // counts the text itself and gives 4. The empty model overwrites the earlier gpt.
  task = manager.mark_succeeded(id, {"四个字符", "qwen", std::nullopt, 7});
  EXPECT_EQ(task->result, "四个字符");
  EXPECT_FALSE(task->result_chars);
  EXPECT_FALSE(task->model);
  EXPECT_EQ(SafeHelpMeDoTask::from(*task).result_chars, 4U);
  EXPECT_EQ(manager.get(id), task);
}

TEST_F(TaskManagerTest, SuccessAfterFailureClearsTheEarlierError) {
  const auto id = create().task_id;
  // Both success marks have to wipe the error fields, or a task that recovered would still show
  // its old error, in the safe form too.
  manager.mark_failed(id, {"ERR_AGENT_TIMEOUT", "Agent 未接手任务"});
  auto task = manager.mark_succeeded(id, {"答案", "agent", {}, 1});
  EXPECT_FALSE(task->error_code);
  EXPECT_FALSE(task->error_message);
  EXPECT_FALSE(SafeHelpMeDoTask::from(*task).error_code);

  manager.mark_failed(id, {"ERR_X", "again"});
  task = manager.mark_succeeded_with_safe_result(id, {3, "agent", {}, 1});
  EXPECT_FALSE(task->error_code);
  EXPECT_FALSE(task->error_message);
}

TEST_F(TaskManagerTest, SuccessMarksFillABlankExecutionPathByProvider) {
  // A path of spaces counts as blank. Provider names are matched exactly, so Fallback with a
  // capital lands on the default, text_generate.
  const struct {
    std::string path;
    std::string provider;
    std::string expected;
  } cases[] = {
      {"  ", "fallback", "proxy_unsupported_fallback"},
      {"", "local_placeholder", "local_placeholder"},
      {"", "qwen", "text_generate"},
      {"", "Fallback", "text_generate"},
      {"search", "fallback", "search"},  // a set path stays
  };
  for (const auto& c : cases) {
    const auto id = create_with_diagnostics(c.path).task_id;
    EXPECT_EQ(manager.mark_succeeded(id, {"a", c.provider, {}, 0})->diagnostics->execution_path, c.expected)
        << c.provider;
    // Needs a second task, since the first mark has already filled the path and a set path stays.
    const auto safe_id = create_with_diagnostics(c.path).task_id;
    EXPECT_EQ(manager.mark_succeeded_with_safe_result(safe_id, {1, c.provider, {}, 0})->diagnostics->execution_path,
              c.expected);
  }
  // A plain failure does not fill the path, so it stays blank.
  const auto failed = create_with_diagnostics("").task_id;
  EXPECT_EQ(manager.mark_failed(failed, {"E", "m"})->diagnostics->execution_path, "");
}

TEST_F(TaskManagerTest, CancelledTaskIsFinalForMarksAndKeepsItsAcknowledgement) {
  const auto id = create().task_id;
  const auto cancelled = manager.cancel(id);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->status, Status::Cancelled);
  EXPECT_FALSE(cancelled->progress_label);
  EXPECT_FALSE(cancelled->unread);
  // Set after the cancel, because cancel itself forgets an acknowledgement. The marks below are
  // ignored and so must not clear it, though a mark that takes effect does.
  manager.mark_agent_acknowledged(id);
  // Moves time on so that any change to updated_at by an ignored mark would break the comparison
  // with the copy taken at the cancel.
  clock.advance(10ms);
  EXPECT_EQ(manager.mark_succeeded(id, {"a", "p", {}, 0}), *cancelled);
  EXPECT_EQ(manager.mark_failed(id, {"E", "m"}), *cancelled);
  EXPECT_EQ(manager.mark_failed_with_fallback(id, {"f", {"E", "m"}}), *cancelled);
  EXPECT_TRUE(manager.is_agent_acknowledged(id));
}

TEST_F(TaskManagerTest, CancelRefusesUnknownAndFinishedTasks) {
  EXPECT_EQ(manager.cancel("hmd-task-nope").error(), "task not found: hmd-task-nope");
  const auto succeeded = create().task_id;
  manager.mark_succeeded(succeeded, {"a", "p", {}, 0});
  const auto failed = create().task_id;
  manager.mark_failed(failed, {"E", "m"});
  const auto cancelled = create().task_id;
  manager.cancel(cancelled);
  // Only the first element spells out std::pair; it fixes the element type for the others.
  // Comparing the task before and after shows that a refused cancel changes nothing.
  for (const auto& [id, name] : {std::pair{succeeded, "Succeeded"}, {failed, "Failed"}, {cancelled, "Cancelled"}}) {
    const auto before = manager.get(id);
    EXPECT_EQ(manager.cancel(id).error(), "task " + id + " is not running (current: " + name + ")");
    EXPECT_EQ(manager.get(id), before);
  }
}

TEST_F(TaskManagerTest, MarksAndCancelForgetTheAcknowledgement) {
  const auto marked = create().task_id;
  const auto cancelled = create().task_id;
  manager.mark_agent_acknowledged(marked);
  // A second acknowledgement adds nothing: the single mark_failed below is enough to clear it, so
  // it works as a flag and not as a count.
  manager.mark_agent_acknowledged(marked);
  manager.mark_agent_acknowledged(cancelled);
  EXPECT_TRUE(manager.is_agent_acknowledged(marked));
  manager.mark_failed(marked, {"E", "m"});
  manager.cancel(cancelled);
  EXPECT_FALSE(manager.is_agent_acknowledged(marked));
  EXPECT_FALSE(manager.is_agent_acknowledged(cancelled));

  // Nothing checks that the task exists; removing a task keeps its acknowledgement.
  manager.mark_agent_acknowledged("hmd-task-unknown");
  EXPECT_TRUE(manager.is_agent_acknowledged("hmd-task-unknown"));
  const auto removed = create().task_id;
  manager.mark_agent_acknowledged(removed);
  manager.clear(removed);
  EXPECT_TRUE(manager.is_agent_acknowledged(removed));
  manager.clear_agent_acknowledged(removed);
  EXPECT_FALSE(manager.is_agent_acknowledged(removed));
}

TEST_F(TaskManagerTest, UnknownIdsChangeNothing) {
  create();
  const auto before = manager.snapshot();
  EXPECT_FALSE(manager.mark_succeeded("x", {"a", "p", {}, 0}));
  EXPECT_FALSE(manager.mark_failed("x", {"E", "m"}));
  EXPECT_FALSE(manager.mark_read("x"));
  EXPECT_FALSE(manager.attach_agent_context("x", {}, {}));
  EXPECT_FALSE(manager.update_diagnostics_completion("x", {}));
  EXPECT_FALSE(manager.get("x"));
  EXPECT_FALSE(manager.clear("x"));
  EXPECT_EQ(manager.snapshot(), before);
}

TEST_F(TaskManagerTest, MarkReadClearsUnreadOnceAndTouchesTheTime) {
  const auto id = create().task_id;
  EXPECT_EQ(manager.mark_read(id)->updated_at, manager.get(id)->created_at);  // never unread: unchanged
  clock.advance(5ms);
  manager.mark_succeeded(id, {"a", "p", {}, 0});
  // Success lands at +5 ms and the read at +10 ms, so the difference of 10 shows that the read set
  // updated_at. The last call, at +15 ms, finds unread already clear and changes nothing.
  clock.advance(5ms);
  const auto read = manager.mark_read(id);
  EXPECT_FALSE(read->unread);
  EXPECT_EQ(read->updated_at, read->created_at + 10);
  clock.advance(5ms);
  EXPECT_EQ(manager.mark_read(id), read);
}

TEST_F(TaskManagerTest, AgentContextKeepsFiveBlocksAndLeavesTheTime) {
  const auto id = create().task_id;
  // Seven blocks, sel-0 to sel-6, go in and the first five stay, so the last one kept is sel-4.
  std::vector<HelpMeDoContextBlock> blocks(7);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    blocks[i].id = "sel-" + std::to_string(i);
  }
  clock.advance(9ms);
  const auto task = manager.attach_agent_context(id, blocks, "qa");
  ASSERT_EQ(task->context_blocks.size(), 5U);
  EXPECT_EQ(task->context_blocks.back().id, "sel-4");
  EXPECT_EQ(task->intent_hint, "qa");
  EXPECT_EQ(task->updated_at, task->created_at);
}

TEST_F(TaskManagerTest, DiagnosticsCompletionSetsItsFourFieldsOnly) {
  const auto id = create_with_diagnostics("search").task_id;
  clock.advance(3ms);
  // The braces give needs_card, path, provider and model in that order. The path goes in as an
  // enum value and is stored as its wire name.
  const auto task =
      manager.update_diagnostics_completion(id, {true, ExecutionPath::ProxyUnsupportedFallback, "fallback", "m1"});
  EXPECT_TRUE(task->diagnostics->needs_card);
  EXPECT_EQ(task->diagnostics->execution_path, "proxy_unsupported_fallback");
  EXPECT_EQ(task->diagnostics->completion_provider, "fallback");
  EXPECT_EQ(task->diagnostics->completion_model, "m1");
  EXPECT_EQ(task->updated_at, task->created_at);
  EXPECT_EQ(task->status, Status::Running);

  // A task created without diagnostics is still returned, but none are made for it, so the given
  // values are dropped without an error.
  const auto without = create().task_id;
  const auto plain = manager.update_diagnostics_completion(without, {true, ExecutionPath::Search, {}, {}});
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->diagnostics);
}

TEST_F(TaskManagerTest, SnapshotIsNewestFirstAndKeepsListOrderForEqualTimes) {
  const auto first = create().task_id;
  // Skips the helper so that the clock stands still: first and second both have start + 1 ms, and
  // third has start + 2 ms. Third leads, and the tie keeps first before second, the order of
  // creation.
  const auto second = manager.create_running_with_diagnostics({.instruction = "same time"}).task.task_id;
  const auto third = create().task_id;
  std::vector<std::string> order;
  for (const auto& task : manager.snapshot()) {
    order.push_back(task.task_id);
  }
  EXPECT_EQ(order, (std::vector<std::string>{third, first, second}));
}

TEST_F(TaskManagerTest, CountersAndClearing) {
  EXPECT_EQ(manager.counters(), (TaskCounters{0, 0, 0}));
  EXPECT_EQ(manager.clear_completed(), 0U);
  const auto running = create().task_id;
  EXPECT_EQ(manager.clear_completed(), 0U);
  const auto done = create().task_id;
  manager.mark_succeeded(done, {"a", "p", {}, 0});
  const auto failed = create().task_id;
  manager.mark_failed(failed, {"E", "m"});
  const auto cancelled = create().task_id;
  manager.cancel(cancelled);
  // Four tasks, one of them still running. The last number is 2 because the succeeded and failed
  // tasks count and the cancelled one does not; cancel leaves unread unset.
  EXPECT_EQ(manager.counters(), (TaskCounters{4, 1, 2}));
  EXPECT_EQ(manager.clear_completed(), 3U);
  EXPECT_EQ(manager.counters(), (TaskCounters{1, 1, 0}));
  EXPECT_TRUE(manager.clear(running));
  EXPECT_FALSE(manager.clear(running));
  EXPECT_EQ(manager.counters(), (TaskCounters{0, 0, 0}));
}

TEST(HelpMeDoTaskDiagnostics, FilledFromTheGateContractAndMapping) {
  const auto contract = LocalIntentRouter().route(" 翻译一下 ");
  const auto diagnostics = help_me_do_task_manager::diagnostics_from(" 翻译一下 ", contract, contract.to_request_mapping());
  EXPECT_EQ(diagnostics.raw_asr, " 翻译一下 ");
  EXPECT_EQ(diagnostics.normalized_instruction, "翻译一下");
  EXPECT_EQ(diagnostics.intent, "translate");
  EXPECT_EQ(diagnostics.confidence, "high");
  EXPECT_EQ(diagnostics.primary_material, "selected_text");
  EXPECT_EQ(diagnostics.required_materials, std::vector<std::string>{"selected_text"});
  EXPECT_TRUE(diagnostics.available_materials.empty());
  // The selection is missing, yet the decision below is execute: for selected text the gap does
  // not hold the task back.
  EXPECT_EQ(diagnostics.missing_materials, std::vector<std::string>{"selected_text"});
  EXPECT_EQ(diagnostics.capability_status, "available");
  EXPECT_EQ(diagnostics.decision_state, "execute");
  EXPECT_EQ(diagnostics.skill_hint, "text_generate");
  EXPECT_EQ(diagnostics.preferred_result, "text");
  EXPECT_EQ(diagnostics.execution_path, "text_generate");
  EXPECT_EQ(diagnostics.contract_id, "hmd_route_v1_local_gate_2026_05_02");
  EXPECT_EQ(diagnostics.reason_chain, contract.reason_chain);
  EXPECT_TRUE(diagnostics.needs_card);
  EXPECT_FALSE(diagnostics.completion_provider);

  // A replace-selection candidate gets a card even when the contract has none.
  auto no_card = contract;
  // Only needs_card differs in this copy; its intent and material still say to translate the
  // selection, whatever is passed as the raw text.
  no_card.needs_card = false;
  EXPECT_TRUE(help_me_do_task_manager::diagnostics_from("x", no_card, no_card.to_request_mapping()).needs_card);
}

TEST(HelpMeDoContextBlock, KeepsTheFirst10000CharactersOfTheItem) {
  std::string exact;
  for (int i = 0; i < 10000; ++i) {
    exact += "字";
  }
  const TextAttachmentDto item{"sel-1", "selected_text", "selected_context", exact, "2026-05-02T08:15:30.123Z"};
  // The second and third strings trade places between the two types, so copying by position would
  // mix them up. The text is 30000 bytes in UTF-8 but exactly 10000 characters, which is within
  // the limit and so not truncated.
  EXPECT_EQ(help_me_do_task_manager::context_block_from(item),
            (HelpMeDoContextBlock{"sel-1", "selected_context", "selected_text", exact, "2026-05-02T08:15:30.123Z",
                                  10000, false}));
  TextAttachmentDto longer = item;
  // Character 10001 is cut off. chars then gives the kept length of 10000, not the length of the
  // item, so truncated is what tells the two cases apart.
  longer.text += "多";
  const auto block = help_me_do_task_manager::context_block_from(longer);
  EXPECT_EQ(block.text, exact);
  EXPECT_EQ(block.chars, 10000U);
  EXPECT_TRUE(block.truncated);
}

TEST(HelpMeDoTaskKind, FollowsIntentAndPrimaryMaterial) {
  // Looking at a picture and explaining an error part ways by material: the first becomes
  // ImageAnalysis, the second Text. Remembering has no kind of its own here and also becomes Text.
  const struct {
    std::string instruction;
    HelpMeDoTaskKind kind;
  } cases[] = {
      {"看看这张图", HelpMeDoTaskKind::ImageAnalysis},     {"解释一下这个报错", HelpMeDoTaskKind::Text},
      {"帮我生成一张海报", HelpMeDoTaskKind::ImageGeneration}, {"把这张图美化一下", HelpMeDoTaskKind::ImageEdit},
      {"review 代码", HelpMeDoTaskKind::CodeReview},        {"搜索一下新闻", HelpMeDoTaskKind::Search},
      {"记住这个", HelpMeDoTaskKind::Text},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(help_me_do_task_manager::task_kind_for(LocalIntentRouter().route(c.instruction)), c.kind)
        << c.instruction;
  }
}

}  // namespace
}  // namespace talvoro::core
