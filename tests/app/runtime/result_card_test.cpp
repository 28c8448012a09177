// The result card as the runtime drives it: the payload the card gets for each kind of text, the
// waiting insert it keeps, the ready / closed handshake with the card page, dismissing, replacing the
// selection with its answer codes, and the text staying reachable when the card cannot be shown.

#include <chrono>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/waiting_insert/in_memory_waiting_insert_manager.hpp"
#include "platform/macos/text_input/mac_selection_replacer.hpp"
#include "runtime_fixture.hpp"

namespace talvoro::testing {
namespace {

using common::json::Json;
using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The state the pages get once nothing waits. The length is null rather than 0, and the surface
// goes back to "feedback_card" from the "result_card" announced while a card's text was waiting.
Json no_waiting_insert() { return Json{{"has_pending", false}, {"text_chars", nullptr}, {"display_surface", "feedback_card"}}; }

// Drives the runtime through one shared fixture whose card window exists from the start. Tests
// that need a missing window, or untouched state for each table row, build their own
// RuntimeFixture instead.
class ResultCardTest : public ::testing::Test {
 protected:
  // The body runs after the members are built, so the runtime and the manager both exist when they
  // are joined. Without the window, a shown text would take the "webview not found" path and no
  // card event would be sent.
  ResultCardTest() {
    fixture.runtime->set_waiting_insert_manager(waiting);
    fixture.app.add_window(kResultCard);
  }

  // Named arguments for show(): a test sets the fields it is about and the defaults describe a
  // plain long text that has no task, no context source and no guard.
  struct Shown {
    std::string text = "整理好的文字";
    std::string provider = "long_text";
    std::string trace_id = "trace-1";
    std::optional<std::string> task_id{};
    std::optional<std::string> context_source{};
    std::optional<core::ReplaceSelectionGuard> guard{};
    // When false, the text is trimmed before it reaches the card, so "  很长的文字\n" arrives as
    // "很长的文字". When true, the outer spaces and the line break survive, as the translation case
    // checks.
    bool keep_text_as_is = false;
    core::PressType press_type = core::PressType::Long;
  };

  // Takes its argument by value so that the strings can be moved on while a table row stays
  // usable. The focus is the shared target, which later checks compare with the application that
  // was activated.
  void show(Shown shown) {
    fixture.runtime->show_text_result_card_with_replace_guard(
        std::move(shown.text), std::move(shown.provider), std::move(shown.trace_id), target, std::move(shown.task_id),
        std::move(shown.context_source), std::move(shown.guard), shown.keep_text_as_is, shown.press_type);
  }

  // Builds a guard that is valid now: its time comes from the test clock, so advancing that clock
  // ages it, and its fingerprint comes from the fixture's own context capture, so equal selections
  // give equal fingerprints.
  core::ReplaceSelectionGuard guard_for(std::string task_id, std::string trace_id, std::string_view selection) {
    return core::ReplaceSelectionGuard{.task_id = std::move(task_id),
                                       .trace_id = std::move(trace_id),
                                       .focus = target,
                                       .fingerprint = fixture.context_capture->fingerprint_selection(selection),
                                       .created_at = fixture.clock.steady_now()};
  }

  // For commands whose handler ends without time passing; the clock is not moved here. It returns
  // void because ASSERT_TRUE needs that, and a failed assertion leaves this helper while the test
  // body goes on.
  void dispatch(core::RuntimeCommand command) {
    ASSERT_TRUE(RuntimeFixture::finished(fixture.run(fixture.runtime->dispatch(std::move(command)))));
  }

  // A command whose handler waits for the restored focus to settle (200 ms on the test clock).
  void dispatch_past_focus_settle(core::RuntimeCommand command) {
    // The handler is started before time moves, because its settle timer has to be pending when
    // the 200 ms are advanced; advancing first would leave the handler waiting.
    common::JoinHandle<void> handler = fixture.run(fixture.runtime->dispatch(std::move(command)));
    fixture.advance_when_pending(1, std::chrono::milliseconds(200));
    ASSERT_TRUE(RuntimeFixture::finished(handler));
  }

  // Returns the payloads in the order they were sent and checks on the way that each was addressed
  // to the card window. The check is an EXPECT because a function that returns a value cannot use
  // ASSERT.
  std::vector<Json> card_payloads(std::string_view event) const {
    std::vector<Json> payloads;
    for (const auto& emitted : fixture.events.named(event)) {
      EXPECT_EQ(emitted.target, std::string(kResultCard)) << event;
      payloads.push_back(emitted.payload);
    }
    return payloads;
  }

  core::FocusSnapshot target{.app_name = "备忘录", .app_executable = "com.apple.Notes", .window_title = ""};
  RuntimeFixture fixture;
  // Declared after the fixture because it is built on the fixture's clock and members are
  // initialised in declaration order. Sharing that clock makes one advance age the waiting insert
  // and the runtime's card together.
  std::shared_ptr<core::InMemoryWaitingInsertManager> waiting =
      std::make_shared<core::InMemoryWaitingInsertManager>(fixture.clock);
};

// --- what the card gets ---

TEST_F(ResultCardTest, EachKindOfTextReachesTheCardAsItsExactPayload) {
  // The expected payload is kept as text, so the comparison also covers key order and which keys
  // are left out, such as "layout" outside the inject fallback.
  struct Case {
    std::string name;
    Shown shown;
    std::string expected;
  };
  // Keys without a value are written as null, while "layout" is absent unless it applies. The flag
  // can_replace_selection is true in the last row alone, the one that carries a guard.
  const Case cases[] = {
      {"long text",
       {.text = "  很长的文字\n", .provider = "long_text"},
       R"({"kind":"text","trace_id":"trace-1","text":"很长的文字","provider":"long_text","press_type":"long",)"
       R"("task_id":null,"context_source":null,"can_replace_selection":false})"},
      {"inject fallback is compact",
       {.text = "没贴上的文字", .provider = "inject_fallback", .press_type = core::PressType::Short},
       R"({"kind":"text","trace_id":"trace-1","text":"没贴上的文字","provider":"inject_fallback",)"
       R"("press_type":"short","task_id":null,"context_source":null,"can_replace_selection":false,)"
       R"("layout":"compact"})"},
      {"translation fallback keeps its spaces",
       {.text = " Hello world \n",
        .provider = "translation_fallback",
        .task_id = "task-7",
        .keep_text_as_is = true,
        .press_type = core::PressType::Translation},
       R"({"kind":"text","trace_id":"trace-1","text":" Hello world \n","provider":"translation_fallback",)"
       R"("press_type":"translation","task_id":"task-7","context_source":null,"can_replace_selection":false})"},
      {"answer that may replace the selection",
       {.text = "改写后的段落",
        .provider = "help_me_do",
        .task_id = "hmd-task-1",
        .context_source = "selection",
        .guard = guard_for("hmd-task-1", "trace-1", "原来的段落"),
        .press_type = core::PressType::HelpMeDo},
       R"({"kind":"text","trace_id":"trace-1","text":"改写后的段落","provider":"help_me_do",)"
       R"("press_type":"help_me_do","task_id":"hmd-task-1","context_source":"selection",)"
       R"("can_replace_selection":true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one runtime, so the events of the previous row have to go first, or the count
    // of exactly one show event would fail from the second row on.
    fixture.events.clear();
    show(c.shown);
    const auto shown = card_payloads("result_card_show");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].dump(), c.expected);
  }
}

TEST_F(ResultCardTest, ALongOrganizeCardAndAReplaceAnswerSerialiseInTheirKeyOrder) {
  // Built by hand rather than through show(), which sends kind "text" in this test's neighbours.
  // The nested result_card comes last, after can_replace_selection.
  const app::ResultCardShowPayload card{
      .kind = "long_organize",
      .trace_id = "trace-2",
      .text = "正文",
      .provider = "proxy",
      .press_type = "long",
      .task_id = "task-2",
      .context_source = "long_organize",
      .result_card = core::ResultCardLongOrganize{.card_kind = "long_organize", .body = "正文", .outline = {"一"}}};
  EXPECT_EQ(common::json::dump(app::to_json(card)),
            R"({"kind":"long_organize","trace_id":"trace-2","text":"正文","provider":"proxy","press_type":"long",)"
            R"("task_id":"task-2","context_source":"long_organize","can_replace_selection":false,)"
            R"("result_card":{"card_kind":"long_organize","body":"正文","outline":["一"]}})");
  // An unset kind and an unset result_card leave their keys out, whereas an unset task_id or
  // context_source still appears as null and empty strings appear as "".
  EXPECT_EQ(common::json::dump(app::to_json(app::ResultCardShowPayload{.trace_id = "t", .press_type = "short"})),
            R"({"trace_id":"t","text":"","provider":"","press_type":"short","task_id":null,"context_source":null,)"
            R"("can_replace_selection":false})");
  EXPECT_EQ(common::json::dump(app::to_json(app::ReplaceSelectionResultPayload{"hmd-1", false, "expired", "过期"})),
            R"({"task_id":"hmd-1","ok":false,"code":"expired","message":"过期"})");
}

TEST_F(ResultCardTest, AShownTextWaitsForInsertAndThePagesSeeIt) {
  // The length reported to the pages counts characters, not bytes: these five characters take 15
  // bytes in UTF-8, and both the event and the read model say 5.
  show({.text = "五个字文字", .trace_id = "trace-9"});
  EXPECT_EQ(waiting->fresh_trace_id(), "trace-9");
  ASSERT_TRUE(fixture.runtime->pending_result_card());
  EXPECT_EQ(fixture.runtime->pending_result_card()->text, "五个字文字");
  const auto changed = fixture.events.named("waiting_insert_changed");
  ASSERT_EQ(changed.size(), 1u);
  // No target means the change goes out to the pages in general, unlike the card's own events,
  // which name the card window.
  EXPECT_FALSE(changed[0].target);
  EXPECT_EQ(changed[0].payload, (Json{{"has_pending", true}, {"text_chars", 5}, {"display_surface", "result_card"}}));
  const app::AppReadModel model = read_model_of(fixture);
  EXPECT_TRUE(model.has_pending_insert);
  EXPECT_EQ(model.pending_insert_text_chars, 5u);
  // The payload holds what the event does not carry: the focus to return to and the press type,
  // both needed when the text is inserted later.
  const auto payload = waiting->take_payload();
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->focus, target);
  EXPECT_EQ(payload->press_type, core::PressType::Long);
}

TEST_F(ResultCardTest, ABlankTextShowsNothingAndKeepsTheEarlierWaitingInsert) {
  show({.text = "先前的文字", .trace_id = "trace-old"});
  fixture.events.clear();
  show({.text = " \u3000\n", .trace_id = "trace-new", .keep_text_as_is = true});
  EXPECT_TRUE(fixture.log.contains("[runtime] text result-card skipped: empty text trace=trace-new"));
  // The refusal comes before the manager and the card payload are touched. A later order would
  // replace trace-old with nothing useful and lose a text the user could still insert.
  EXPECT_EQ(fixture.events.size(), 0u);
  EXPECT_EQ(waiting->fresh_trace_id(), "trace-old");
  EXPECT_EQ(fixture.runtime->pending_result_card()->trace_id, "trace-old");
}

TEST_F(ResultCardTest, TheGuardPassedInWinsAndTheTasksStoredGuardIsUsedOtherwise) {
  // Both guards have the same task and trace and differ in the selection they were made from, so
  // the fingerprint is what tells which of the two was kept.
  fixture.runtime->replace_guards().emplace("hmd-1", guard_for("hmd-1", "trace-1", "存的"));
  show({.trace_id = "trace-1", .task_id = "hmd-1", .guard = guard_for("hmd-1", "trace-1", "传的")});
  EXPECT_TRUE(fixture.runtime->replace_guards().empty());  // the stored one is discarded
  const auto pending = waiting->pending_for_replace("hmd-1");
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->guard->fingerprint, fixture.context_capture->fingerprint_selection("传的"));

  fixture.runtime->replace_guards().emplace("hmd-2", guard_for("hmd-2", "trace-2", "存的"));
  // No guard is passed this time, so the stored one is taken out of the map and attached to the
  // waiting insert, which is also enough to let the card offer the replacement.
  show({.trace_id = "trace-2", .task_id = "hmd-2"});
  EXPECT_TRUE(fixture.runtime->replace_guards().empty());
  const auto stored = waiting->pending_for_replace("hmd-2");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->guard->fingerprint, fixture.context_capture->fingerprint_selection("存的"));
  EXPECT_TRUE(fixture.runtime->pending_result_card()->can_replace_selection);
}

// --- no text is lost when the card cannot be shown ---

TEST_F(ResultCardTest, ATextTheCardCannotShowStaysInTheWaitingInsertAndTheRecentResults) {
  // Two ways to fail: the window does not exist, or it exists and the send to it fails. The
  // expected log line differs, the outcome for the text does not.
  struct Case {
    std::string name;
    bool window;
    std::string log_line;
  };
  const Case cases[] = {
      {"no card window", false, "[runtime] result-card webview not found; result text was not broadcast"},
      {"failed emit", true, "[runtime] emit 'result_card_show' to result-card failed: page gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A runtime of its own for each row: the shared fixture already has a card window, which would
    // spoil the first row, and the added results and events must start empty.
    RuntimeFixture fresh;
    auto manager = std::make_shared<core::InMemoryWaitingInsertManager>(fresh.clock);
    fresh.runtime->set_waiting_insert_manager(manager);
    if (c.window) {
      fresh.app.add_window(kResultCard);
      // Arms one failure, which the card's show event uses up. The events that follow are sent
      // normally, as the list of names below confirms.
      fresh.app.fail_next_operation("emit", "page gone");
    }
    fresh.runtime->show_text_result_card_with_replace_guard("一千二百字的长文", "long_text", "trace-5", target,
                                                            std::nullopt, std::nullopt, std::nullopt, false,
                                                            core::PressType::Long);
    EXPECT_TRUE(fresh.log.contains(c.log_line));
    ASSERT_EQ(fresh.result_center->added.size(), 1u);
    EXPECT_EQ(fresh.result_center->added[0].text, "一千二百字的长文");
    EXPECT_EQ(fresh.result_center->added[0].trace_id, "trace-5");
    EXPECT_EQ(fresh.result_center->added[0].source_label, "result_card");
    // The list is exact, so it also proves that no result_card_show got out in either row. The
    // text is filed under the recent results before the pages hear that it waits.
    EXPECT_THAT(fresh.events.names(), ElementsAre("recent_text_result_added", "waiting_insert_changed"));
    // Being listed as a recent result does not take the text away from the insert: it stays
    // reachable by both roads.
    const auto kept = manager->take_payload();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->text, "一千二百字的长文");
  }
}

TEST_F(ResultCardTest, ADeliveredCardAndAHelpMeDoAnswerAddNoRecentResult) {
  show({});
  // Armed after the first show, so the first card is delivered and the second one fails. Neither
  // adds a recent result: one was seen, the other is an answer of help_me_do.
  fixture.app.fail_next_operation("emit", "page gone");
  show({.provider = "help_me_do", .press_type = core::PressType::HelpMeDo});
  EXPECT_THAT(fixture.result_center->added, IsEmpty());
}

// --- the card page's handshake ---

TEST_F(ResultCardTest, ReadyResendsThePendingCardUpToThreeHundredSeconds) {
  fixture.runtime->replace_guards().emplace("hmd-1", guard_for("hmd-1", "trace-1", "x"));
  show({.trace_id = "trace-1", .task_id = "hmd-1"});
  // Showing the card has used up the first stored guard, so a second one is put in to see that the
  // expiry below clears it along with the card.
  fixture.runtime->replace_guards().emplace("hmd-1", guard_for("hmd-1", "trace-1", "y"));  // a later read
  fixture.events.clear();

  // The limit is inclusive: at exactly 300 s the card is sent again and stays pending, so a page
  // that loads late or reloads still gets its text.
  fixture.clock.advance(seconds(300));
  dispatch(core::internal::ResultCardReady{});
  const auto resent = card_payloads("result_card_show");
  ASSERT_EQ(resent.size(), 1u);
  EXPECT_EQ(resent[0]["trace_id"], "trace-1");

  // Now 300.001 s after the show, the first moment past the limit. The ready signal then drops the
  // cached card and the task's guard and sends nothing.
  fixture.clock.advance(std::chrono::milliseconds(1));
  fixture.events.clear();
  dispatch(core::internal::ResultCardReady{});
  EXPECT_EQ(fixture.events.size(), 0u);
  EXPECT_FALSE(fixture.runtime->pending_result_card());
  EXPECT_TRUE(fixture.runtime->replace_guards().empty());
  EXPECT_TRUE(fixture.log.contains("[runtime] result-card ready but pending insert is no longer available"));
}

TEST_F(ResultCardTest, ReadyAtThreeHundredAndOneSecondsSendsNothing) {
  show({});
  fixture.events.clear();
  // Unlike the test above, no resend has happened before, so the drop is shown to depend on the
  // age of the text and not on an earlier ready signal.
  fixture.clock.advance(seconds(301));
  dispatch(core::internal::ResultCardReady{});
  EXPECT_EQ(fixture.events.size(), 0u);
  EXPECT_FALSE(fixture.runtime->pending_result_card());
}

TEST_F(ResultCardTest, ReadyWithoutAPendingCardOnlyLogs) {
  // The log line differs from the one for an expired card, which keeps "nothing was ever shown"
  // apart from "shown too long ago" when reading a log.
  dispatch(core::internal::ResultCardReady{});
  EXPECT_TRUE(fixture.log.contains("[runtime] result-card ready but no pending result-card payload is available"));
  EXPECT_EQ(fixture.events.size(), 0u);
}

TEST_F(ResultCardTest, ClosingTheCardOfTheWaitingTextAbandonsIt) {
  show({.trace_id = "trace-1", .task_id = "hmd-1", .guard = guard_for("hmd-1", "trace-1", "x")});
  // Stored after the show, because showing a card discards the task's stored guard. Closing
  // therefore has two guards to clear: this one and the one held with the waiting insert.
  fixture.runtime->replace_guards().emplace("hmd-1", guard_for("hmd-1", "trace-1", "x"));
  fixture.events.clear();
  dispatch(core::internal::ResultCardClosed{});
  EXPECT_TRUE(fixture.log.contains("[runtime] handle_result_card_closed: abandon pending result card trace=trace-1"));
  EXPECT_EQ(waiting->fresh_trace_id(), std::nullopt);
  // The replacement is gone together with the text, so a late replace request for this task finds
  // nothing pending.
  EXPECT_EQ(waiting->pending_for_replace("hmd-1").error(), core::ReplacePendingError::NoPending);
  EXPECT_TRUE(fixture.runtime->replace_guards().empty());
  EXPECT_FALSE(fixture.runtime->pending_result_card());
  ASSERT_EQ(fixture.events.size(), 1u);
  EXPECT_EQ(fixture.events.events()[0].payload, no_waiting_insert());
  EXPECT_FALSE(read_model_of(fixture).has_pending_insert);
}

TEST_F(ResultCardTest, ClosingACardOfAnotherTraceKeepsTheNewerWaitingInsert) {
  // Leaves the runtime's cached card and the manager both at trace-old; the next step moves the
  // manager alone to trace-new, so the two disagree when the card closes.
  show({.trace_id = "trace-old"});
  // A newer text took the waiting insert without a card payload (a waiting insert of the pipeline).
  waiting->replace(core::WaitingInsertPayload{.trace_id = "trace-new", .text = "新", .focus = target,
                                              .created_at = fixture.clock.steady_now()});
  fixture.events.clear();
  dispatch(core::internal::ResultCardClosed{});
  EXPECT_TRUE(fixture.log.contains("[runtime] handle_result_card_closed: cache trace_id=trace-old does not match "
                                   "manager current=Some(\"trace-new\"); keep manager"));
  // Closing compares the card's trace with the manager's current one. On a mismatch it forgets the
  // card payload and sends no event, since a text is still waiting; clearing without the
  // comparison would lose the newer text.
  EXPECT_EQ(waiting->fresh_trace_id(), "trace-new");
  EXPECT_FALSE(fixture.runtime->pending_result_card());
  EXPECT_EQ(fixture.events.size(), 0u);

  // An expired waiting insert is no longer the manager's current one.
  show({.trace_id = "trace-3"});
  // One second past the limit the manager reports no fresh trace, so the comparison fails against
  // None even though no other text has taken its place.
  fixture.clock.advance(seconds(301));
  dispatch(core::internal::ResultCardClosed{});
  EXPECT_TRUE(fixture.log.contains("[runtime] handle_result_card_closed: cache trace_id=trace-3 does not match "
                                   "manager current=None; keep manager"));
}

// --- dismissing ---

TEST_F(ResultCardTest, DismissConsumesTheWaitingInsertWithoutAnExpiryCheck) {
  show({.trace_id = "trace-1", .task_id = "hmd-1", .guard = guard_for("hmd-1", "trace-1", "x")});
  // Well past the 300 s at which a ready or a resume gives up. Dismissing still consumes the text
  // and tells the pages, so they do not go on showing an insert that is waiting.
  fixture.clock.advance(seconds(400));
  fixture.events.clear();
  dispatch(core::user::DismissPendingInsert{});
  EXPECT_TRUE(fixture.log.contains("[runtime] DismissPendingInsert: pending insert consumed"));
  EXPECT_FALSE(waiting->take_payload());
  EXPECT_FALSE(fixture.runtime->pending_result_card());
  ASSERT_EQ(fixture.events.size(), 1u);
  EXPECT_EQ(fixture.events.events()[0].payload, no_waiting_insert());
  EXPECT_FALSE(read_model_of(fixture).has_pending_insert);

  // A second dismissal finds nothing, which shows that the first one removed the text and did not
  // just hide it.
  dispatch(core::user::DismissPendingInsert{});
  EXPECT_TRUE(fixture.log.contains("[runtime] DismissPendingInsert: no pending insert"));
}

// --- replacing the selection ---

TEST_F(ResultCardTest, ReplaceSelectionAnswersEachRefusalWithItsCodeAndKeepsTheWaitingInsert) {
  // The defaults describe a request that gets through to the paste, and a row changes the one
  // condition it is named after. The code and message are what the card is expected to receive.
  struct Case {
    std::string name;
    std::string task_id = "hmd-1";
    bool guard = true;
    std::string guard_task = "hmd-1";
    std::string guard_trace = "trace-1";
    // Seconds between storing the insert and asking for the replacement. The guard runs out sooner
    // than the text: at 91 s it is "expired", while the insert, good for 300 s, is still fresh.
    std::chrono::seconds age{0};
    bool activation = true;
    std::optional<core::FocusSnapshot> after_activation{};
    std::optional<std::string> selection = "原来的段落";
    bool paste = true;
    std::string code{};
    std::string message{};
  };
  const core::FocusSnapshot elsewhere{.app_name = "Safari", .app_executable = "com.apple.Safari", .window_title = ""};
  // The two selection_mismatch rows show that content is compared, not length: the original has
  // five characters, the first row seven, and the second again five but different ones.
  const Case cases[] = {
      {.name = "blank task id", .task_id = " \t", .code = "invalid_task", .message = "无法确认要替换的任务，请重新打开结果卡"},
      {.name = "without guard", .guard = false, .code = "not_replaceable",
       .message = "This result cannot replace the selection. You can copy or insert it."},
      {.name = "guard of another task", .guard_task = "hmd-2", .code = "pending_mismatch",
       .message = "Replacement context changed. Please retry."},
      {.name = "guard of another trace", .guard_trace = "trace-2", .code = "pending_mismatch",
       .message = "Replacement context changed. Please retry."},
      {.name = "guard after 91 s", .age = seconds(91), .code = "expired",
       .message = "Replacement confirmation expired. Please reselect text and retry."},
      {.name = "focus not restored", .activation = false, .code = "focus_restore_failed",
       .message = "无法回到原来的窗口，请确认目标窗口仍然打开"},
      {.name = "other app in front", .after_activation = elsewhere, .code = "focus_mismatch",
       .message = "当前焦点已变化，请回到原选区后重试"},
      {.name = "selection unreadable", .selection = std::nullopt, .code = "selection_unavailable",
       .message = "没有读到当前选区，请确认仍选中了原文"},
      {.name = "selection changed", .selection = "用户改过的段落", .code = "selection_mismatch",
       .message = "当前选区和原选区不一致，请重新选择后再试"},
      {.name = "same length other text", .selection = "别的五个字", .code = "selection_mismatch",
       .message = "当前选区和原选区不一致，请重新选择后再试"},
      {.name = "paste unconfirmed", .paste = false, .code = "paste_failed",
       .message = "替换未确认完成，请检查目标应用后再决定是否重试"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeFixture fresh;
    auto manager = std::make_shared<core::InMemoryWaitingInsertManager>(fresh.clock);
    fresh.runtime->set_waiting_insert_manager(manager);
    fresh.app.add_window(kResultCard);
    // Built here instead of with guard_for() because its time and fingerprint have to come from
    // this row's runtime; the shared fixture's clock is not the one advanced below.
    core::ReplaceSelectionGuard guard{.task_id = c.guard_task,
                                      .trace_id = c.guard_trace,
                                      .focus = target,
                                      .fingerprint = fresh.context_capture->fingerprint_selection("原来的段落"),
                                      .created_at = fresh.clock.steady_now()};
    // Stored straight in the manager, without showing a card, so that a guard of another task or
    // trace can be paired with trace-1 and no show events mix with the answer.
    const core::WaitingInsertPayload payload{
        .trace_id = "trace-1", .text = "改写后的段落", .focus = target, .created_at = fresh.clock.steady_now()};
    if (c.guard) {
      manager->replace_with_selection_guard(payload, guard);
    } else {
      manager->replace(payload);
    }
    fresh.clock.advance(c.age);
    // Another application is in front at the start, so the rows that get past the focus check
    // prove that the activation brought the target back.
    fresh.focus->set_frontmost(elsewhere);
    fresh.focus->activation_succeeds = c.activation;
    // Overrides what is in front after a successful activation. That separates focus_mismatch,
    // where activation worked but the wrong window came up, from focus_restore_failed, where it
    // did not work.
    fresh.focus->frontmost_after_activation = c.after_activation;
    fresh.selection_replacer->selection = c.selection;
    fresh.selection_replacer->paste_succeeds = c.paste;

    common::JoinHandle<void> handler = fresh.run(fresh.runtime->dispatch(core::user::ReplaceSelection{c.task_id}));
    // The refusals before the focus is restored end without waiting for it to settle.
    ASSERT_TRUE(eventually([&] { return handler.wait_for(std::chrono::milliseconds(0)) || fresh.timers.pending() > 0; }));
    // Releases a handler that waits for the focus to settle. For a refusal that has already ended
    // there is no timer to release, so the same line serves both kinds of row.
    fresh.timers.advance(std::chrono::milliseconds(200));
    ASSERT_TRUE(RuntimeFixture::finished(handler));

    const auto answers = fresh.events.named("replace_selection_result");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].target, std::string(kResultCard));
    // The task id is echoed as it was sent, even the blank " \t", so that the card can match the
    // answer to its request.
    EXPECT_EQ(answers[0].payload,
              (Json{{"task_id", c.task_id}, {"ok", false}, {"code", c.code}, {"message", c.message}}));
    EXPECT_TRUE(fresh.events.named("waiting_insert_changed").empty());
    // A refusal costs nothing: the text still waits, so it can be retried, or inserted in the
    // normal way.
    EXPECT_EQ(manager->fresh_trace_id(), "trace-1");
    // The exempt row is the one that passes the selection check and reaches the paste itself.
    if (c.code != "paste_failed") {
      EXPECT_THAT(fresh.selection_replacer->pasted, IsEmpty());  // a changed field is never pasted over
    }
  }
}

TEST_F(ResultCardTest, ReplaceSelectionWithNothingWaitingAnswersNoPending) {
  // The plain dispatch suffices, as this answer is given before any focus is restored and so
  // without a settle wait.
  dispatch(core::user::ReplaceSelection{"hmd-1"});
  EXPECT_EQ(card_payloads("replace_selection_result"),
            (std::vector<Json>{{{"task_id", "hmd-1"},
                                {"ok", false},
                                {"code", "no_pending"},
                                {"message", "Replacement result expired. Please retry."}}}));
}

TEST_F(ResultCardTest, AReplaceOverTheSameSelectionPastesTheAnswerAndEndsTheWaitingInsert) {
  // The target is already in front, yet the replacement still activates it and waits for it to
  // settle; the activation check below relies on that.
  fixture.focus->set_frontmost(target);
  fixture.selection_replacer->selection = "原来的段落";
  show({.text = "改写后的段落",
        .provider = "help_me_do",
        .trace_id = "trace-1",
        .task_id = "hmd-1",
        .guard = guard_for("hmd-1", "trace-1", "原来的段落"),
        .press_type = core::PressType::HelpMeDo});
  fixture.events.clear();
  dispatch_past_focus_settle(core::user::ReplaceSelection{"hmd-1"});

  EXPECT_THAT(fixture.selection_replacer->pasted, ElementsAre("改写后的段落"));
  EXPECT_THAT(fixture.focus->activated, ElementsAre(target));
  // The waiting insert is closed before the success is reported, so by the time the card hears
  // "ok" the pages have already been told that nothing waits.
  EXPECT_THAT(fixture.events.names(), ElementsAre("waiting_insert_changed", "replace_selection_result"));
  EXPECT_EQ(fixture.events.events()[0].payload, no_waiting_insert());
  EXPECT_EQ(fixture.events.events()[1].payload,
            (Json{{"task_id", "hmd-1"}, {"ok", true}, {"code", "ok"}, {"message", "已替换原选区"}}));
  EXPECT_EQ(waiting->fresh_trace_id(), std::nullopt);
  EXPECT_FALSE(fixture.runtime->pending_result_card());
  const app::AppReadModel model = read_model_of(fixture);
  EXPECT_FALSE(model.has_pending_insert);
  EXPECT_EQ(model.current_state, "idle");
}

TEST_F(ResultCardTest, OnThisPlatformAReplaceEndsBeforeTheClipboardIsTouched) {
  fixture.runtime->set_selection_replacer(std::make_shared<platform::MacSelectionReplacer>());
  fixture.focus->set_frontmost(target);
  // The card has no task id here. The request is matched through the guard, which carries hmd-1,
  // or the answer would be a mismatch and not selection_unavailable.
  show({.trace_id = "trace-1", .guard = guard_for("hmd-1", "trace-1", "原来的段落")});
  // The settle wait is needed because the replacer is asked for the selection after the focus has
  // been restored.
  dispatch_past_focus_settle(core::user::ReplaceSelection{"hmd-1"});
  EXPECT_TRUE(fixture.log.contains(
      "[replace_selection] clipboard backup unsafe, skip selection verification: non-windows platform"));
  const auto answers = card_payloads("replace_selection_result");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["code"], "selection_unavailable");

  platform::MacSelectionReplacer replacer;
  // Called directly because the command above stops at reading the selection and does not get as
  // far as the paste, which has its own refusal and log line.
  EXPECT_FALSE(replacer.replace_selection_via_clipboard("x"));
  EXPECT_TRUE(fixture.log.contains("[replace_selection] clipboard backup unsafe, skip paste: non-windows platform"));
}

// --- inserting the waiting text from the card ---

TEST_F(ResultCardTest, ResumeWithNothingWaitingTellsTheCardAndThePagesIdle) {
  dispatch(core::user::ResumeInsert{});
  EXPECT_TRUE(fixture.log.contains("[runtime] ResumeInsert: no pending insert"));
  // The state goes out first and then the failure for the card. The idle event has no task to
  // describe, hence the empty trace and the nulls, and the failure reports 0 characters.
  EXPECT_THAT(fixture.events.names(), ElementsAre("task_state_changed", "result_card_insert_failed"));
  EXPECT_EQ(fixture.events.events()[0].payload,
            (Json{{"state", "idle"}, {"trace_id", ""}, {"domain", nullptr}, {"press_type", nullptr}}));
  EXPECT_THAT(card_payloads("result_card_insert_failed"), ElementsAre(Json{{"text_chars", 0}}));
  EXPECT_EQ(read_model_of(fixture).current_state, "idle");
}

TEST_F(ResultCardTest, ResumeDuringARecordingDoesNothing) {
  show({});
  // Makes a task current in the coordinator, which is what the resume looks at. The resume then
  // ends before the focus or the injector is used, and the text goes on waiting for a later try.
  ASSERT_NE(fixture.runtime->coordinator().start_task(core::PressType::Short, target), nullptr);
  fixture.events.clear();
  dispatch(core::user::ResumeInsert{});
  EXPECT_TRUE(fixture.log.contains("[runtime] ResumeInsert ignored: active task exists"));
  EXPECT_EQ(fixture.events.size(), 0u);
  EXPECT_EQ(waiting->fresh_trace_id(), "trace-1");
  EXPECT_THAT(fixture.injector->requests, IsEmpty());
}

TEST_F(ResultCardTest, AnExpiredWaitingTextIsDroppedWithoutAPaste) {
  show({});
  fixture.clock.advance(seconds(301));
  fixture.events.clear();
  dispatch(core::user::ResumeInsert{});
  EXPECT_TRUE(fixture.log.contains("[runtime] ResumeInsert: pending insert expired"));
  // An expired text ends differently from nothing waiting: the pages are told that the insert is
  // gone, and the card gets no insert_failed event.
  EXPECT_THAT(fixture.events.names(), ElementsAre("waiting_insert_changed", "task_state_changed"));
  EXPECT_EQ(fixture.events.events()[0].payload, no_waiting_insert());
  EXPECT_FALSE(fixture.runtime->pending_result_card());
  EXPECT_THAT(fixture.injector->requests, IsEmpty());
  EXPECT_FALSE(read_model_of(fixture).has_pending_insert);
}

TEST_F(ResultCardTest, AResumePastesIntoTheRestoredApplicationAndClosesTheWaitingTextBeforeTheUndoWindow) {
  show({.text = "等着插入的文字", .trace_id = "trace-7", .press_type = core::PressType::Long});
  // Exactly at the limit, where the text still counts as fresh; the test above shows the same
  // command at 301 s.
  fixture.clock.advance(seconds(300));
  fixture.events.clear();
  dispatch_past_focus_settle(core::user::ResumeInsert{});

  EXPECT_TRUE(fixture.log.contains("[runtime] ResumeInsert: trace=trace-7, text_len=7"));
  EXPECT_THAT(fixture.focus->activated, ElementsAre(target));
  ASSERT_EQ(fixture.injector->requests.size(), 1u);
  EXPECT_EQ(fixture.injector->requests[0], (core::InjectRequest{"trace-7", "等着插入的文字", target}));
  // The clipboard around this paste is the injector's own: desktop_paste_test runs this road over the
  // real injector.
  const std::vector<std::string> names = fixture.events.names();
  // The first name is pinned instead of the full list, since what matters here is that the waiting
  // text is closed before the events of the undo window and the finished task.
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names[0], "waiting_insert_changed");
  EXPECT_EQ(fixture.events.events()[0].payload, no_waiting_insert());
  ASSERT_TRUE(fixture.post_insert->snapshot);  // the undo window opened after
  EXPECT_EQ(fixture.post_insert->snapshot->trace_id, "trace-7");
  // The resume runs as a task of its own, and it has to be over by now, or a following resume
  // would be ignored as one during a recording is.
  EXPECT_EQ(fixture.runtime->coordinator().current(), nullptr);
  EXPECT_EQ(waiting->fresh_trace_id(), std::nullopt);
  EXPECT_FALSE(fixture.runtime->pending_result_card());
  const app::AppReadModel model = read_model_of(fixture);
  EXPECT_FALSE(model.has_pending_insert);
  EXPECT_EQ(model.last_task_press_type, "long");
  EXPECT_EQ(model.last_task_result, "success");
}

TEST_F(ResultCardTest, AResumeThatCannotPasteCopiesTheTextAndArchivesTheTask) {
  // Both steps are made to fail. A failed focus restore does not end the resume: it goes on to the
  // insert, which is why both log lines are expected.
  fixture.injector->pastes_succeed = false;
  fixture.focus->activation_succeeds = false;
  show({.text = "没能插入的文字", .trace_id = "trace-8"});
  fixture.events.clear();
  dispatch_past_focus_settle(core::user::ResumeInsert{});

  EXPECT_TRUE(fixture.log.contains("[runtime] ResumeInsert: focus restore failed"));
  EXPECT_TRUE(fixture.log.contains("[runtime] ResumeInsert inject failed text_chars=7"));
  // The copy is the last resort for the text: the user can paste it by hand, and the result is
  // recorded as "resume_inject_failed_copied".
  EXPECT_THAT(fixture.clipboard->writes, ElementsAre("没能插入的文字"));
  EXPECT_THAT(card_payloads("result_card_insert_failed"), ElementsAre(Json{{"text_chars", 7}}));
  // After a successful paste this event is the first one sent; here the insert has not happened,
  // so the pages are not told that it is over.
  EXPECT_TRUE(fixture.events.named("waiting_insert_changed").empty());
  EXPECT_EQ(fixture.runtime->coordinator().current(), nullptr);
  // The coordinator and the shared flag must both be back to no task. A task left behind would
  // make the second resume below be ignored.
  EXPECT_EQ(fixture.recording_state->load(), core::RecordingStateFlag::kNoTask);
  const app::AppReadModel model = read_model_of(fixture);
  EXPECT_EQ(model.current_state, "idle");
  EXPECT_EQ(model.last_task_result, "resume_inject_failed_copied");
  EXPECT_EQ(model.last_task_trace_id, "trace-8");

  // Now the copy fails as well, with the paste still set to fail from above. The card is told all
  // the same, with the 5 characters of the second text.
  fixture.clipboard->writes_succeed = false;
  show({.text = "又没能插入", .trace_id = "trace-9"});
  dispatch_past_focus_settle(core::user::ResumeInsert{});
  EXPECT_TRUE(fixture.log.contains("[runtime] ResumeInsert WaitingInsert: clipboard write failed"));
  // The events were not cleared between the two resumes, so the last payload is the one that
  // belongs to the second.
  EXPECT_EQ(card_payloads("result_card_insert_failed").back(), (Json{{"text_chars", 5}}));
}

}  // namespace
}  // namespace talvoro::testing
