/*
 * Checks the time limits and matching rules of two managers: one holds a text that still waits to
 * be inserted, the other the short window after an insert. Both take a manual clock, so a test
 * stores something, advances the clock to the age it wants and then asks. A payload is still valid
 * at exactly 300 s and a guard at exactly 90 s, but the post-insert window is already closed at
 * exactly 5 s.
 */
#include <gtest/gtest.h>

#include "core/post_insert_action_manager/locked_post_insert_action_manager.hpp"
#include "core/waiting_insert/in_memory_waiting_insert_manager.hpp"
#include "support/log_capture.hpp"
#include "support/manual_clock.hpp"

namespace talvoro::core {
namespace {

using std::chrono::milliseconds;

FocusSnapshot focus(std::string id, std::string title = "") { return FocusSnapshot{"App", std::move(id), std::move(title)}; }

struct ResumeCase {
  std::string name;
  FocusSnapshot stored;
  milliseconds age;
  FocusSnapshot current;
  bool expected;
};

TEST(WaitingInsertManager, CanResumeTable) {
  // Case in the id is ignored for ASCII letters only, and a stored title must be matched by the
  // current one: with "Doc" stored, a focus without a title is refused.
  const std::vector<ResumeCase> cases{
      {"same_app_other_case", focus("com.Example.Notes"), milliseconds(1000), focus("com.example.NOTES"), true},
      {"exactly_300_s", focus("com.a"), milliseconds(300000), focus("com.a"), true},
      {"older_than_300_s", focus("com.a"), milliseconds(300500), focus("com.a"), false},
      {"other_app", focus("com.a"), milliseconds(0), focus("com.b"), false},
      {"stored_title_current_none", focus("com.a", "Doc"), milliseconds(0), focus("com.a"), false},
      {"same_title_core", focus("com.a", "Doc — Editor"), milliseconds(0), focus("com.a", "Doc — Editor"), true},
      {"other_title", focus("com.a", "Doc"), milliseconds(0), focus("com.a", "Other"), false},
      {"non_ascii_case_is_not_folded", focus("com.É"), milliseconds(0), focus("com.é"), false},
  };
  for (const auto& c : cases) {
    // A new clock and manager for each row, since the check before replace needs a manager that
    // holds nothing.
    testing::ManualClock clock;
    InMemoryWaitingInsertManager manager(clock);
    EXPECT_FALSE(manager.can_resume(c.current)) << c.name;
    manager.replace(WaitingInsertPayload{"trace-1", "hello", c.stored, clock.steady_now()});
    clock.advance(c.age);
    EXPECT_EQ(manager.can_resume(c.current), c.expected) << c.name;
  }
}

TEST(WaitingInsertManager, FreshTraceIdEndsAfterThreeHundredSeconds) {
  testing::ManualClock clock;
  InMemoryWaitingInsertManager manager(clock);
  EXPECT_EQ(manager.fresh_trace_id(), std::nullopt);
  manager.replace(WaitingInsertPayload{"trace-1", "hello", focus("com.a"), clock.steady_now()});
  clock.advance(milliseconds(300000));
  EXPECT_EQ(manager.fresh_trace_id(), "trace-1");
  // One millisecond past the limit is enough, so the age is not cut to whole seconds: 300001 ms
  // would then still count as 300 s.
  clock.advance(milliseconds(1));
  EXPECT_EQ(manager.fresh_trace_id(), std::nullopt);
}

struct ReplaceCase {
  std::string name;
  bool with_guard;
  std::string guard_task;
  std::string guard_trace;
  milliseconds payload_age;
  milliseconds guard_age;
  std::string asked_task;
  std::optional<ReplacePendingError> error;
};

TEST(WaitingInsertManager, PendingForReplaceTable) {
  using Err = ReplacePendingError;
  // The task is compared before the ages: asking for hmd-1 against a guard for hmd-2 gives
  // TaskMismatch although payload and guard are both 400 s old.
  const std::vector<ReplaceCase> cases{
      {"valid", true, "hmd-1", "trace-1", milliseconds(10000), milliseconds(10000), "hmd-1", std::nullopt},
      {"no_guard", false, "", "", milliseconds(0), milliseconds(0), "hmd-1", Err::NoGuard},
      {"other_task_even_when_expired", true, "hmd-2", "trace-1", milliseconds(400000), milliseconds(400000), "hmd-1",
       Err::TaskMismatch},
      {"other_trace", true, "hmd-1", "trace-2", milliseconds(0), milliseconds(0), "hmd-1", Err::TraceMismatch},
      {"guard_91_s", true, "hmd-1", "trace-1", milliseconds(10000), milliseconds(91000), "hmd-1", Err::Expired},
      {"guard_exactly_90_s", true, "hmd-1", "trace-1", milliseconds(10000), milliseconds(90000), "hmd-1", std::nullopt},
      {"payload_301_s", true, "hmd-1", "trace-1", milliseconds(301000), milliseconds(0), "hmd-1", Err::Expired},
  };
  for (const auto& c : cases) {
    testing::ManualClock clock;
    InMemoryWaitingInsertManager manager(clock);
    EXPECT_EQ(manager.pending_for_replace("hmd-1").error(), Err::NoPending);
    const auto start = clock.steady_now();
    // Both stamps are set so that one advance by the larger age gives each its own age. For
    // guard_91_s latest is 91 s: the payload is stamped at start + 81 s and the guard at start, so
    // at start + 91 s they are 10 s and 91 s old.
    const auto latest = std::max(c.payload_age, c.guard_age);
    WaitingInsertPayload payload{"trace-1", "answer", focus("com.a"), start + latest - c.payload_age};
    if (c.with_guard) {
      ReplaceSelectionGuard guard{c.guard_task, c.guard_trace, focus("com.a"), {}, start + latest - c.guard_age};
      manager.replace_with_selection_guard(payload, guard);
    } else {
      // Stored first with a matching guard, so NoGuard shows that the plain replace removed it.
      manager.replace_with_selection_guard(payload, ReplaceSelectionGuard{"hmd-1", "trace-1"});
      manager.replace(payload);  // drops the guard
    }
    clock.advance(latest);
    const auto result = manager.pending_for_replace(c.asked_task);
    if (c.error) {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(result.has_value()) << c.name;
      EXPECT_EQ(result->payload->text, "answer");
      EXPECT_EQ(result->guard->task_id, "hmd-1");
    }
  }
}

TEST(PostInsertActionManager, WindowIsOpenBelowFiveWholeSeconds) {
  testing::ManualClock clock;
  LockedPostInsertActionManager manager(clock);
  // "é" as e + combining accent: two characters, one Backspace.
  manager.arm_insert("trace-1", "caf\u0065\u0301!", focus("com.a"));
  clock.advance(milliseconds(4900));
  ASSERT_TRUE(manager.peek_snapshot().has_value());
  // Six code points: c, a, f, e, the accent and the exclamation mark. Undo counts e and its accent
  // as one and gives 5.
  EXPECT_EQ(manager.peek_snapshot()->char_count, 6u);
  EXPECT_EQ(manager.undo_char_count(), 5u);
  EXPECT_TRUE(manager.can_undo(focus("com.a")));
  EXPECT_FALSE(manager.can_undo(focus("com.b")));
  clock.advance(milliseconds(100));
  EXPECT_FALSE(manager.peek_snapshot().has_value());
  EXPECT_FALSE(manager.undo_char_count().has_value());
  EXPECT_FALSE(manager.can_undo(focus("com.a")));
}

TEST(PostInsertActionManager, MarkSentLogsEvenAfterTheWindowAndClears) {
  testing::LogCapture log;
  testing::ManualClock clock;
  LockedPostInsertActionManager manager(clock);
  manager.arm_insert("trace-9", "你好", focus("com.a"));
  EXPECT_TRUE(log.contains("[post_insert] 动作窗口已开启: 2 字符, 5 秒内可发送/撤销 (trace=trace-9)"));
  // Twice the window: mark_sent still has the count and trace to log, so the closed window has not
  // dropped the record.
  clock.advance(milliseconds(10000));
  manager.mark_sent();
  EXPECT_TRUE(log.contains("[post_insert] 发送完成: 2 字符 (trace=trace-9)"));
  // Empties the capture, so that a line found afterwards could come only from mark_undone, which
  // has nothing to report once mark_sent has cleared the record.
  log.clear();
  manager.mark_undone();
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace talvoro::core
