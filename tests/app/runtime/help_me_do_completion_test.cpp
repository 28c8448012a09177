// Delivering a help-me-do answer: pasted or on the result card (the 300-character threshold, a card
// asked for, a task on the user's selection, the focus moved away, a paste that failed), a result for a
// task that is gone or cancelled, the failure fallback, and priming an agent's answer as the pending
// insert.

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime_fixture.hpp"

namespace talvoro::testing {
namespace {

using common::json::Json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each of these characters is three bytes in UTF-8, so han_text(300) is 900 bytes long. A limit
// counted in bytes would fail the threshold tests.
std::string han_text(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += "字";
  }
  return text;
}

// Each test puts a task into the service, sends the runtime the command that ends or primes it,
// and reads what reached the injector, the events, the waiting insert and the stored task.
class HelpMeDoCompletionTest : public ::testing::Test {
 protected:
  HelpMeDoCompletionTest() {
    fixture.app.add_window(kResultCard);
    // The same application is the default target in running_task, so the focus matches and a
    // direct paste is possible unless a test moves the focus.
    fixture.focus->set_frontmost(notes);
  }

  // A running task as the pipeline leaves it, on the user's selection or on the spoken text.
  std::string running_task(core::MaterialKind material = core::MaterialKind::AsrText,
                           std::optional<core::FocusSnapshot> focus = std::nullopt) {
    core::HelpMeDoTaskDiagnostics diagnostics;
    diagnostics.primary_material = std::string(common::to_word(material));
    diagnostics.execution_path = "text_generate";
    // The material sets both the diagnostics' primary material and the source kind, so the two
    // agree about whether the task works on a selection.
    const bool selected = material == core::MaterialKind::SelectedText;
    // A missing focus is replaced by the notes application. A task without any target therefore
    // cannot come from this helper and has to be created by hand.
    return fixture.help_me_do
        ->create_running_with_diagnostics(core::NewHelpMeDoTask{
            .trace_id = "trace-hmd",
            .kind = core::HelpMeDoTaskKind::Text,
            .instruction = "帮我写个开头",
            .source_kind = selected ? core::HelpMeDoSourceKind::SelectedText : core::HelpMeDoSourceKind::None,
            .focus = focus ? focus : std::optional(notes),
            .diagnostics = diagnostics})
        .task.task_id;
  }

  // Returns once the handler has finished, so a test can check the effects without polling. A
  // failed ASSERT leaves only this helper; the test itself goes on.
  void dispatch(core::RuntimeCommand command) {
    ASSERT_TRUE(RuntimeFixture::finished(fixture.run(fixture.runtime->dispatch(std::move(command)))));
  }

  // The defaults describe an answer that may be pasted: no card asked for and a provider that is
  // not a fallback. The command carries no trace id, so a trace seen later comes from the task.
  void complete(const std::string& task_id, std::string text, bool needs_card = false,
                std::string provider = "qwen") {
    dispatch(core::worker::HelpMeDoCompleted{.task_id = task_id,
                                             .text = std::move(text),
                                             .provider = std::move(provider),
                                             .model = "q1",
                                             .duration_ms = 900,
                                             .needs_card = needs_card});
  }

  // The code and message are fixed; tests vary only the fallback text, which is delivered in place
  // of an answer.
  void fail(const std::string& task_id, std::string fallback) {
    dispatch(core::worker::HelpMeDoFailed{.task_id = task_id,
                                          .fallback_text = std::move(fallback),
                                          .code = "ERR_HMD_101",
                                          .message = "/help-me-do 请求超时 (20s)"});
  }

  std::vector<framework::EmittedEvent> cards() const { return fixture.events.named("result_card_show"); }
  // Reads the service anew at each call, so it shows the state after the latest command. value()
  // throws when the task is gone, which makes it unfit for a cleared task.
  core::HelpMeDoTask task(const std::string& id) const { return fixture.help_me_do->get(id).value(); }

  // A guard like the one held for a task on a selection. Tests store it in the runtime's map under
  // the task's id before the result arrives, since the completion looks for it there.
  core::ReplaceSelectionGuard guard_for(const std::string& task_id) const {
    return core::ReplaceSelectionGuard{.task_id = task_id,
                                       .trace_id = "trace-hmd",
                                       .focus = notes,
                                       .fingerprint = core::SelectionFingerprint{"nonce", 4, 42},
                                       .created_at = fixture.clock.steady_now()};
  }

  const core::FocusSnapshot notes{.app_name = "备忘录", .app_executable = "com.apple.Notes", .window_title = ""};
  RuntimeFixture fixture{nullptr, PostedCommands::ToTest};
};

// Both sides of the limit in one fixture: 300 characters still count as short enough to paste, 301
// do not. The focus matches in both halves, so the length alone decides.
TEST_F(HelpMeDoCompletionTest, AnAnswerOf300CharactersIsPastedAnd301GoToTheCard) {
  const std::string pasted = running_task();
  complete(pasted, han_text(300));
  ASSERT_EQ(fixture.injector->requests.size(), 1U);
  EXPECT_EQ(fixture.injector->requests[0], (core::InjectRequest{.trace_id = "", .text = han_text(300), .target = notes}));
  EXPECT_THAT(cards(), IsEmpty());
  ASSERT_TRUE(fixture.post_insert->snapshot);
  EXPECT_EQ(fixture.post_insert->snapshot->trace_id, "");
  // The user has the text in the field already, so the task is not left marked as unread; the
  // carded one below is.
  EXPECT_FALSE(task(pasted).unread) << "a pasted answer needs no reading";
  EXPECT_EQ(task(pasted).status, core::HelpMeDoTaskStatus::Succeeded);
  EXPECT_EQ(task(pasted).result, han_text(300));
  EXPECT_TRUE(fixture.log.contains("[runtime] HelpMeDo 独立注入完成: 300 字符"));

  const std::string carded = running_task();
  complete(carded, han_text(301));
  // Still the one request from the first half: the longer answer was not tried as a paste first.
  EXPECT_EQ(fixture.injector->requests.size(), 1U);
  ASSERT_EQ(cards().size(), 1U);
  // cards() answers a new vector each time, so the payload is copied out before that temporary is
  // gone.
  const Json card = cards()[0].payload;
  EXPECT_EQ(card["task_id"], carded);
  EXPECT_EQ(card["press_type"], "help_me_do");
  EXPECT_EQ(card["provider"], "qwen");
  // The task works on the spoken text and no guard was stored for it, so there is no selection to
  // replace.
  EXPECT_EQ(card["can_replace_selection"], false);
  EXPECT_TRUE(fixture.log.contains(
      "[runtime] HelpMeDo show result card: needs_card=false, selected_text=false, text_chars=301, threshold=300"));
  EXPECT_TRUE(task(carded).unread);
}

TEST_F(HelpMeDoCompletionTest, ACardAskedForIsShownWithoutAnInsertAttempt) {
  const std::string id = running_task();
  // Nine characters with the focus matching would be pasted, so only needs_card sends this one to
  // the card.
  complete(id, "十个字的简短回答啊", /*needs_card=*/true, "local_placeholder");
  EXPECT_THAT(fixture.injector->requests, IsEmpty());
  ASSERT_EQ(cards().size(), 1U);
  EXPECT_EQ(cards()[0].payload["text"], "十个字的简短回答啊");
  // Showing the card also parks the text as the waiting insert, the payload that a ResumeInsert
  // command pastes from.
  ASSERT_TRUE(fixture.waiting_insert->payload);
  EXPECT_EQ(fixture.waiting_insert->payload->press_type, core::PressType::HelpMeDo);
  EXPECT_EQ(task(id).diagnostics->needs_card, true);
  EXPECT_EQ(task(id).diagnostics->completion_provider, "local_placeholder");
}

TEST_F(HelpMeDoCompletionTest, AnAnswerIsKeptInTheHistoryAndTheRecentResults) {
  const std::string id = running_task();
  complete(id, "开头写好了");
  ASSERT_EQ(fixture.result_center->added.size(), 1U);
  const core::RecentTextResult& recent = fixture.result_center->added[0];
  EXPECT_EQ(recent.text, "开头写好了");
  // The completion command has no trace id, so this one was taken from the stored task.
  EXPECT_EQ(recent.trace_id, "trace-hmd");
  EXPECT_EQ(recent.provider, "qwen");
  EXPECT_EQ(fixture.events.named("recent_text_result_added").size(), 1U);
}

TEST_F(HelpMeDoCompletionTest, AnAnswerOnTheSelectionGoesToTheCardWithItsGuardAndKeepsOnlyItsLength) {
  const std::string id = running_task(core::MaterialKind::SelectedText);
  fixture.runtime->replace_guards().insert_or_assign(id, guard_for(id));
  // The text is short and its application is in front, yet it must not be pasted: the selected
  // material alone forces the card.
  complete(id, "Nice weather today");

  EXPECT_THAT(fixture.injector->requests, IsEmpty());
  ASSERT_EQ(cards().size(), 1U);
  EXPECT_EQ(cards()[0].payload["can_replace_selection"], true);
  EXPECT_EQ(cards()[0].payload["context_source"], "selected text");
  // The guard moves from the runtime's map to the waiting insert, next to the text it belongs to.
  // Left in the map as well, it would outlast the task it was made for.
  ASSERT_TRUE(fixture.waiting_insert->guard);
  EXPECT_EQ(fixture.waiting_insert->guard->task_id, id);
  EXPECT_FALSE(fixture.runtime->replace_guards().contains(id));
  // A result made from the user's selection is not stored as text, neither in the task nor in the
  // recent results. Only its length stays: "Nice weather today" is 18 characters.
  EXPECT_EQ(task(id).result, std::nullopt);
  EXPECT_EQ(task(id).result_chars, 18U);
  EXPECT_THAT(fixture.result_center->added, IsEmpty());
  EXPECT_TRUE(fixture.log.contains("[runtime] HelpMeDo: selected-text result skips recent full-text storage, text_len=18"));
}

TEST_F(HelpMeDoCompletionTest, AnotherApplicationInFrontGetsNoPaste) {
  const std::string id = running_task();
  // The focus moves after the task was created, so the task still names the notes application as
  // its target. The log line compares the two by their executables.
  fixture.focus->set_frontmost(core::FocusSnapshot{.app_name = "终端", .app_executable = "com.apple.Terminal",
                                                   .window_title = ""});
  complete(id, "开头写好了");
  EXPECT_THAT(fixture.injector->requests, IsEmpty());
  EXPECT_EQ(cards().size(), 1U);
  EXPECT_TRUE(fixture.log.contains(
      "[runtime] HelpMeDo focus mismatch: target=com.apple.Notes, current=com.apple.Terminal; show result card"));
}

TEST_F(HelpMeDoCompletionTest, AFailedPasteFallsBackToTheCard) {
  const std::string id = running_task();
  // The injector still records the request but reports a failure, which is why one request and one
  // card are expected together.
  fixture.injector->pastes_succeed = false;
  complete(id, "开头写好了");
  EXPECT_EQ(fixture.injector->requests.size(), 1U);
  EXPECT_EQ(cards().size(), 1U);
  // Nothing reached the field, so no snapshot of an insert may be left behind.
  EXPECT_FALSE(fixture.post_insert->snapshot);
  EXPECT_TRUE(fixture.log.contains("[runtime] HelpMeDo direct injection failed: text_len=5, use result-card fallback"));
  EXPECT_TRUE(fixture.log.contains("[runtime] HelpMeDo direct injection failed; show result card"));
}

TEST_F(HelpMeDoCompletionTest, AResultForAClearedOrCancelledTaskIsDropped) {
  const std::string cleared = running_task();
  ASSERT_TRUE(fixture.help_me_do->clear(cleared));
  // Stored after the task was cleared, to show that dropping a result also discards the guard kept
  // under its id.
  fixture.runtime->replace_guards().insert_or_assign(cleared, guard_for(cleared));
  complete(cleared, "答案");
  EXPECT_TRUE(fixture.log.contains("[runtime] HelpMeDo task not found; drop result task_id=" + cleared));
  EXPECT_FALSE(fixture.runtime->replace_guards().contains(cleared));
  // A cleared task no longer exists, so there is nothing to send to the page.
  EXPECT_THAT(fixture.events.named("help_me_do_task_upsert"), IsEmpty());

  const std::string cancelled = running_task();
  // Unlike a cleared task, a cancelled one stays in the service, so the late result leads to one
  // upsert that repeats its cancelled status.
  ASSERT_TRUE(fixture.help_me_do->cancel(cancelled));
  complete(cancelled, "答案");
  const auto upserts = fixture.events.named("help_me_do_task_upsert");
  ASSERT_EQ(upserts.size(), 1U);
  EXPECT_EQ(upserts[0].payload["task"]["status"], "cancelled");
  EXPECT_TRUE(fixture.log.contains("[runtime] HelpMeDo completed but task was cancelled; drop result"));
  // These last checks cover both halves: neither dropped result was pasted, shown or kept.
  EXPECT_THAT(fixture.injector->requests, IsEmpty());
  EXPECT_THAT(cards(), IsEmpty());
  EXPECT_THAT(fixture.result_center->added, IsEmpty());
}

TEST_F(HelpMeDoCompletionTest, AFailureOffersTheCleanedInstructionInstead) {
  const std::string id = running_task();
  // The same words as the instruction in running_task, so the user gets back what was asked for
  // when no answer came.
  fail(id, "帮我写个开头");
  EXPECT_EQ(task(id).status, core::HelpMeDoTaskStatus::Failed);
  EXPECT_EQ(task(id).error_code, "ERR_HMD_101");
  // The fallback is stored as the result although the status is Failed; the provider "fallback"
  // tells it from a real answer.
  EXPECT_EQ(task(id).result, "帮我写个开头");
  EXPECT_EQ(task(id).provider, "fallback");
  ASSERT_EQ(fixture.injector->requests.size(), 1U);
  EXPECT_EQ(fixture.injector->requests[0].text, "帮我写个开头");
  // Only the message's length is logged, in characters: 11 for the path, 4 for the Chinese words,
  // 5 for the bracketed time and 2 spaces make 22. In UTF-8 bytes it would be 30.
  EXPECT_TRUE(fixture.log.contains("[runtime] HelpMeDoFailed: task=" + id + ", code=ERR_HMD_101, message_len=22"));
  EXPECT_TRUE(fixture.log.contains("[runtime] HelpMeDo failed fallback focus matched; try direct injection"));
  ASSERT_EQ(fixture.result_center->added.size(), 1U);
  EXPECT_EQ(fixture.result_center->added[0].provider, "fallback");

  // Longer than the threshold, or with the focus gone, it goes to the card.
  const std::string longer = running_task();
  fail(longer, han_text(301));
  // The count stays at 1 from the first failure, so the long fallback went to the card without a
  // paste attempt.
  EXPECT_EQ(fixture.injector->requests.size(), 1U);
  ASSERT_EQ(cards().size(), 1U);
  EXPECT_EQ(cards()[0].payload["provider"], "fallback");

  const std::string moved = running_task();
  fixture.focus->set_frontmost(core::FocusSnapshot{.app_name = "终端", .app_executable = "com.apple.Terminal",
                                                   .window_title = ""});
  // Two characters are well under the limit, so this time only the moved focus can be the reason
  // for the card.
  fail(moved, "短的");
  EXPECT_EQ(fixture.injector->requests.size(), 1U);
  // One card from the long fallback and one from this.
  EXPECT_EQ(cards().size(), 2U);
  EXPECT_TRUE(fixture.log.contains("[runtime] HelpMeDo failed fallback focus mismatch; show result card"));
}

TEST_F(HelpMeDoCompletionTest, AFailureOnTheSelectionKeepsOnlyTheFallbacksLengthAndShowsItsGuard) {
  const std::string id = running_task(core::MaterialKind::SelectedText);
  fixture.runtime->replace_guards().insert_or_assign(id, guard_for(id));
  fail(id, "翻译选中");
  // The rule for answers on a selection holds for a fallback too: the text is not stored, only its
  // 4 characters are counted.
  EXPECT_EQ(task(id).result, std::nullopt);
  EXPECT_EQ(task(id).result_chars, 4U);
  EXPECT_THAT(fixture.injector->requests, IsEmpty());
  ASSERT_EQ(cards().size(), 1U);
  EXPECT_EQ(cards()[0].payload["can_replace_selection"], true);
  EXPECT_THAT(fixture.result_center->added, IsEmpty());
}

TEST_F(HelpMeDoCompletionTest, AnAgentsAnswerIsPrimedAsThePendingInsert) {
  const std::string id = running_task(core::MaterialKind::SelectedText);
  fixture.runtime->replace_guards().insert_or_assign(id, guard_for(id));
  // The text has blanks on both sides; they are trimmed before it is stored, which leaves the 7
  // characters counted below.
  dispatch(core::user::PrepareAgentInsert{.task_id = id, .text = "  代理写好的开头 "});
  ASSERT_TRUE(fixture.waiting_insert->payload);
  EXPECT_EQ(fixture.waiting_insert->payload->text, "代理写好的开头");
  // The command brings only the task's id and the text, so the trace and the target application
  // come from the stored task.
  EXPECT_EQ(fixture.waiting_insert->payload->trace_id, "trace-hmd");
  EXPECT_EQ(fixture.waiting_insert->payload->focus, notes);
  ASSERT_TRUE(fixture.waiting_insert->guard);
  // Priming takes the guard out of the map as a completion does, so it is handed on once.
  EXPECT_FALSE(fixture.runtime->replace_guards().contains(id));
  const auto changed = fixture.events.named("waiting_insert_changed");
  ASSERT_EQ(changed.size(), 1U);
  EXPECT_EQ(changed[0].payload,
            (Json{{"has_pending", true}, {"text_chars", 7}, {"display_surface", "feedback_card"}}));
  // The read model has to agree with the event just sent: a pending insert of 7 characters.
  auto model = fixture.read_model->lock();
  EXPECT_TRUE((*model)->has_pending_insert);
  EXPECT_EQ((*model)->pending_insert_text_chars, 7U);
}

TEST_F(HelpMeDoCompletionTest, APrimeWithoutTextTaskOrTargetDoesNothingButLog) {
  // Built directly because running_task would fill in the notes application for a missing focus.
  const std::string unfocused = fixture.help_me_do
                                    ->create_running_with_diagnostics(core::NewHelpMeDoTask{
                                        .trace_id = "trace-x", .instruction = "写", .focus = std::nullopt})
                                    .task.task_id;
  struct Case {
    std::string name;
    std::string task_id;
    std::string text;
    std::string line;
  };
  // The blank case names an unknown task and still expects the line about empty text, so the text
  // is checked before the task is looked up. Its blanks include U+3000, the ideographic space, so
  // trimming plain ASCII spaces would not be enough.
  const Case cases[] = {
      {"blank text", "hmd-task-unknown", " \u3000 ",
       "[runtime] prepare_agent_insert: empty text for task=hmd-task-unknown, skipping prime"},
      {"unknown task", "hmd-task-unknown", "答案", "[runtime] prepare_agent_insert: task not found: hmd-task-unknown"},
      {"no target", unfocused, "答案",
       "[runtime] prepare_agent_insert: task " + unfocused + " has no target_focus, skipping prime"},
  };
  // The cases share one fixture and its events pile up, so the checks in a later round would also
  // catch a prime left by an earlier one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dispatch(core::user::PrepareAgentInsert{.task_id = c.task_id, .text = c.text});
    EXPECT_TRUE(fixture.log.contains(c.line));
    EXPECT_FALSE(fixture.waiting_insert->payload);
    EXPECT_THAT(fixture.events.named("waiting_insert_changed"), IsEmpty());
  }
}

}  // namespace
}  // namespace talvoro::testing
