// Undo and send in the 5-second window after an insert: the tail test, the Backspace count of
// user-perceived characters, the window's end, the send modes, the sensitive-window rule and the two
// error notices.

#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/runtime/undo_tail.hpp"
#include "core/post_insert_action_manager/locked_post_insert_action_manager.hpp"
#include "runtime_fixture.hpp"

namespace talvoro::testing {
namespace {

using common::json::Json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Key = std::pair<std::uint16_t, std::uint64_t>;

// The first test calls the tail comparison directly; the others drive the fixture's runtime with
// its keys, focus, caret reads and clock under the test's control. They arm an insert in the
// shared window, trigger an undo or a send, and judge the result by the keys recorded, the log
// lines, the notices and whether the snapshot is still there. Arming comes before the trigger
// because both actions work from that snapshot, and the frontmost application must match the one
// it was armed with.
TEST(UndoTailMatches, JudgesTheLast20CharactersIgnoringTrailingBlanks) {
  struct Case {
    const char* label;
    std::string inserted;
    std::string before;
    bool expected;
  };
  // Ten digits and a to k make 21 characters. `substr(1)` leaves 20, so an X or Y put in front
  // falls just outside the compared tail, while the final k against K falls inside it.
  const std::string twenty_one = "0123456789abcdefghijk";
  const Case cases[] = {
      {"unchanged", "你好世界", "前文你好世界", true},
      {"blanks typed after", "你好世界", "你好世界  \n", true},
      {"word typed after", "你好世界", "你好世界然后", false},
      {"empty before", "你好", "", true},
      {"blank insert", " ", "别的", true},
      {"before shorter than insert", "你好世界", "世界", true},
      {"only the last 20 count", "X" + twenty_one.substr(1), "Y" + twenty_one.substr(1), true},
      {"a change within the last 20", twenty_one, "0123456789abcdefghijK", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app::undo_tail_matches(c.inserted, c.before), c.expected) << c.label;
  }
}

class UndoSendTest : public ::testing::Test {
 protected:
  // The runtime must be given the same window object the tests arm, or undo and send would find no
  // snapshot. The target is made frontmost so that a test changes focus only when it wants a
  // mismatch.
  UndoSendTest() {
    fixture.focus->set_frontmost(target);
    fixture.runtime->set_post_insert_actions(window);
  }
  // Runs the undo side effect directly, while `send` goes through event dispatch. A failed
  // assertion here leaves only this helper, so the calling test carries on.
  void undo() {
    ASSERT_TRUE(RuntimeFixture::finished(fixture.run(fixture.runtime->execute_side_effect(core::side_effect::RunUndo{}))));
  }
  void send() {
    ASSERT_TRUE(RuntimeFixture::finished(fixture.run(fixture.runtime->dispatch(core::user::SendActionPressed{}))));
  }
  void caret_before(std::optional<std::string> before) {
    fixture.caret_reads->context = platform::UiaContext{.before = std::move(before),
                                                        .after = std::nullopt,
                                                        .selected = std::nullopt,
                                                        .mode = platform::InsertMode::Append,
                                                        .probe = platform::UiaProbeSource::TextPattern};
  }
  std::vector<Json> notices() const {
    std::vector<Json> payloads;
    for (const auto& event : fixture.events.named("error_notice")) {
      payloads.push_back(event.payload);
    }
    return payloads;
  }

  core::FocusSnapshot target{.app_name = "Notes", .app_executable = "com.apple.Notes", .window_title = ""};
  RuntimeFixture fixture{nullptr, PostedCommands::ToTest};
  // Declared after the fixture because it is built on the fixture's clock; advancing that clock is
  // what ages an armed insert.
  std::shared_ptr<core::LockedPostInsertActionManager> window =
      std::make_shared<core::LockedPostInsertActionManager>(fixture.clock);
};

TEST_F(UndoSendTest, UndoPostsOneBackspacePerUserPerceivedCharacter) {
  // A thumbs-up with a skin tone, a family joined by zero-width joiners and an accented letter.
  const std::string inserted = "ok\U0001F44D\U0001F3FD\U0001F468\u200D\U0001F469\u200D\U0001F467e\u0301";
  window->arm_insert("trace-1", inserted, target);
  caret_before("前文" + inserted);
  undo();
  // The o, the k, the thumb, the family and the accented e make 5, although the string holds 11
  // code points. One key per code point would delete into the text before the insert.
  EXPECT_THAT(fixture.keys->backspace_counts, ElementsAre(5u));
  EXPECT_FALSE(window->peek_snapshot()) << "a done undo closes the window";
}

TEST_F(UndoSendTest, UndoWithAnUnreadableCaretStillRemovesTheInsert) {
  window->arm_insert("trace-1", "你好", target);
  // A failed read is no proof that the text changed, so the undo goes ahead with one key for each
  // of the two characters.
  fixture.caret_reads->context = platform::UiaContext::failed();
  undo();
  EXPECT_THAT(fixture.keys->backspace_counts, ElementsAre(2u));
}

TEST_F(UndoSendTest, UndoAfterTheUserTypedOnIsBlockedAndKeepsTheWindow) {
  window->arm_insert("trace-1", "你好", target);
  // Two Backspaces here would remove 再见, the user's own words, instead of the insert.
  caret_before("你好，再见");
  undo();
  EXPECT_THAT(fixture.keys->backspace_counts, IsEmpty());
  EXPECT_TRUE(fixture.log.contains("[runtime] undo blocked: cursor context no longer ends with injected text"));
  EXPECT_THAT(notices(), ElementsAre(Json{{"code", "ERR_UNDO_001"}, {"message", "内容已变化，未撤销"}}));
  EXPECT_TRUE(window->peek_snapshot());
}

TEST_F(UndoSendTest, UndoSixSecondsAfterTheInsertOrInAnotherWindowDoesNothing) {
  window->arm_insert("trace-1", "你好", target);
  fixture.clock.advance(std::chrono::seconds{6});
  undo();
  EXPECT_TRUE(fixture.log.contains("[runtime] undo skipped: no matching post-insert snapshot"));

  // Arming again starts a fresh window, so only the change of focus can stop this second undo.
  window->arm_insert("trace-2", "你好", target);
  fixture.focus->set_frontmost(core::FocusSnapshot{"Mail", "com.apple.mail", ""});
  undo();
  EXPECT_THAT(fixture.keys->backspace_counts, IsEmpty());
}

TEST_F(UndoSendTest, AFailedBackspaceKeepsTheWindowForAnotherTry) {
  window->arm_insert("trace-1", "你好", target);
  fixture.keys->keys_succeed = false;
  undo();
  EXPECT_TRUE(fixture.log.contains("[runtime] undo failed: backspace injection failed"));
  EXPECT_TRUE(window->peek_snapshot());
  // The second undo works from the snapshot the failed one kept; nothing is armed again.
  fixture.keys->keys_succeed = true;
  undo();
  EXPECT_FALSE(window->peek_snapshot());
}

TEST_F(UndoSendTest, SendPostsTheKeyOfItsModeOrNothingWhenDisabled) {
  struct Case {
    const char* mode;
    std::vector<Key> keys;
  };
  const Case cases[] = {
      {"enter", {{36, 0}}},
      {"ctrl_enter", {{36, 0x100000}}},
      {"disabled", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // One fixture serves all the cases, so keys recorded by the previous mode must go before the
    // comparison.
    fixture.keys->keys.clear();
    ASSERT_TRUE(fixture.preferences->save_preference_blocking("send_action_mode", c.mode));
    // Armed in each round because a sent insert has closed the window.
    window->arm_insert("trace-1", "你好", target);
    send();
    EXPECT_EQ(fixture.keys->keys, c.keys);
    // The snapshot must remain exactly when no key was expected, which is the disabled mode.
    EXPECT_EQ(window->peek_snapshot().has_value(), c.keys.empty()) << "a sent insert closes the window";
  }
  EXPECT_TRUE(fixture.log.contains("[send_action] send mode disabled; skip"));
}

TEST_F(UndoSendTest, AFailedSendTellsTheUserAndAnUndoStillWorks) {
  window->arm_insert("trace-1", "你好", target);
  fixture.keys->keys_succeed = false;
  send();
  EXPECT_TRUE(fixture.log.contains("[send_action] send failed (trace=trace-1); snapshot kept"));
  EXPECT_THAT(notices(), ElementsAre(Json{{"code", "ERR_SND_001"}, {"message", "发送失败，可重试或撤销"}}));
  fixture.keys->keys_succeed = true;
  undo();
  // The failed send left the snapshot in place, so this undo still knows what to remove.
  EXPECT_THAT(fixture.keys->backspace_counts, ElementsAre(2u));
}

TEST_F(UndoSendTest, SendIsSkippedWhileATaskRunsWithoutAWindowOrInAnotherApplication) {
  window->arm_insert("trace-1", "你好", target);
  ASSERT_NE(fixture.runtime->coordinator().start_task(core::PressType::Short, target), nullptr);
  send();
  EXPECT_TRUE(fixture.log.contains("[send_action] active task exists; skip send action"));
  // The task has to go before the next send, so that focus is the only thing left to stop it.
  fixture.runtime->coordinator().drop_task();

  fixture.focus->set_frontmost(core::FocusSnapshot{"Mail", "com.apple.mail", ""});
  send();
  EXPECT_TRUE(fixture.log.contains("[send_action] focus mismatch: expected=Notes current=Mail"));

  // Mail is still frontmost, yet the next send reports the missing snapshot rather than the focus.
  window->clear();
  send();
  EXPECT_TRUE(fixture.log.contains("[send_action] no post-insert snapshot"));
  EXPECT_THAT(fixture.keys->keys, IsEmpty());
}

TEST_F(UndoSendTest, ASendHandsTheFieldTextToLearningExceptFromASensitiveWindow) {
  fixture.caret_reads->full_text = "整段文字 你好";
  window->arm_insert("trace-1", "你好", target);
  send();
  // Learning takes the field's edited inserts; this one has none.
  EXPECT_TRUE(fixture.log.contains("[auto_dict_skip] reason=no_edited_candidates stage=dispatch trigger=quillora_send "
                                   "app=Notes"));

  // Without this, the skip line of the first send would make the last check fail.
  fixture.log.clear();
  const core::FocusSnapshot vault{.app_name = "1Password", .app_executable = "com.1password", .window_title = ""};
  fixture.focus->set_frontmost(vault);
  // Armed for the same application that is now frontmost, so the focus check passes and only the
  // sensitive-window rule sets this send apart.
  window->arm_insert("trace-2", "你好", vault);
  send();
  EXPECT_THAT(fixture.keys->keys, ElementsAre(Key{36, 0}, Key{36, 0})) << "the key still goes out";
  // Learning logs a skip even when it finds nothing to take, so no line at all means it was never
  // handed the text.
  EXPECT_THAT(fixture.log.with_prefix("[auto_dict_skip]"), ::testing::IsEmpty());
}

}  // namespace
}  // namespace talvoro::testing
