// The hotkey commands over the real hotkey manager, the global-shortcut plugin and the settings
// table: the roles, the canonical text that is stored, conflicts, a failed save rolled back, and the
// suspension of the shortcuts and the two triggers while the page records a shortcut.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/global_shortcut/shortcut.hpp"
#include "platform/windows/hotkey/windows_hotkey_manager.hpp"
#include "support/command_host.hpp"
#include "support/log_capture.hpp"
#include "support/sqlite_file.hpp"

namespace talvoro::testing {
namespace {

using common::json::Json;
using framework::PageReplyValue;
using platform::HotkeySlot;

// Each test calls commands by name through a CommandHost, as a page would, and compares several
// views of one binding: the shortcuts registered with the plugin, the manager's current binding,
// the preferences in memory and the row in the settings table. A successful commit has to bring
// these into line, and a refused or failed one has to leave them as they were. Suspension is
// watched separately for the shortcuts, the mouse trigger and the keyboard trigger flag, because a
// commit or an error can move one without the others.
class HotkeyCommandsTest : public ::testing::Test {
 protected:
  // Reads the database file directly instead of asking the preferences, so a value held only in
  // memory does not count as saved. An empty result means that no row exists for the key.
  std::vector<std::string> stored(const std::string& key) {
    return query_column(host.db_file(), "SELECT value_json FROM settings WHERE key = '" + key + "'");
  }
  // Gives the canonical texts in the plugin's own order, so comparing two of these lists also
  // notices a duplicate or a changed order.
  std::vector<std::string> registered() const {
    std::vector<std::string> texts;
    for (const auto& shortcut : host.shortcuts().registered()) {
      texts.push_back(framework::to_string(shortcut));
    }
    return texts;
  }
  // A missing trigger reads as not suspended. A true result therefore also shows that the trigger
  // exists, while a false one does not.
  bool mouse_suspended() {
    auto mouse = host.services().mouse_trigger->lock();
    return mouse && (*mouse)->suspended();
  }
  platform::WindowsHotkeyManager& hotkeys() { return *host.services().hotkeys; }

  CommandHost host;
};

TEST_F(HotkeyCommandsTest, OnlyTheThreeLowercaseRolesAreKnown) {
  const auto before = registered();
  // These names miss a real role by case, by a leading space, by being foreign or by being empty.
  // The shortcut itself is well formed, so only the role can cause the refusal, and the message
  // repeats it untrimmed.
  for (const std::string role : {"Main", "SEND", " undo", "primary", ""}) {
    EXPECT_EQ(failure_of(host.call("main", "commit_hotkey_binding", {{"role", role}, {"shortcut", "ctrl+alt+k"}})),
              "unknown hotkey role: " + role);
  }
  EXPECT_EQ(registered(), before);
  EXPECT_THAT(stored("hotkey_main"), ::testing::IsEmpty());
}

TEST_F(HotkeyCommandsTest, ACommittedShortcutIsStoredInItsCanonicalForm) {
  // The modifiers are put in a fixed order and the names normalised: ctrl+shift+k becomes
  // shift+control+KeyK. The reply, the table and the preferences must carry the same text.
  EXPECT_EQ(host.call("main", "commit_hotkey_main", {{"shortcut", "ctrl+shift+k"}}),
            PageReplyValue(Json("shift+control+KeyK")));
  EXPECT_THAT(stored("hotkey_main"), ::testing::ElementsAre("shift+control+KeyK"));
  EXPECT_EQ(host.services().preferences->current().hotkey_main, "shift+control+KeyK");
  EXPECT_THAT(registered(), ::testing::Not(::testing::Contains("shift+control+KeyK"))) << "main is not a global shortcut";

  // Spaces around the plus signs, capitals and the alias Return are accepted on input, but only
  // control+alt+Enter is registered and stored.
  EXPECT_EQ(host.call("main", "commit_hotkey_binding", {{"role", "send"}, {"shortcut", "Control + Alt + Return"}}),
            PageReplyValue(Json("control+alt+Enter")));
  EXPECT_THAT(registered(), ::testing::Contains("control+alt+Enter"));
  EXPECT_EQ(hotkeys().current_binding(HotkeySlot::Send), "control+alt+Enter");
  EXPECT_THAT(stored("hotkey_send"), ::testing::ElementsAre("control+alt+Enter"));
}

TEST_F(HotkeyCommandsTest, AShortcutTakenByAnotherSlotOrUnreadableChangesNothing) {
  const auto before = registered();
  // The test binds nothing first, so this conflict is with the shortcut the undo slot holds from
  // the start. Only the ends of the message are checked, which leaves the wording of the shortcut
  // between them open.
  const auto conflict = host.call("main", "commit_hotkey_binding", {{"role", "send"}, {"shortcut", "ctrl+shift+z"}});
  EXPECT_THAT(failure_of(conflict), ::testing::StartsWith("发送键与撤销键 "));
  EXPECT_THAT(failure_of(conflict), ::testing::EndsWith(" 冲突"));
  EXPECT_THAT(failure_of(host.call("main", "commit_hotkey_binding", {{"role", "undo"}, {"shortcut", "ctrl+"}})),
              ::testing::StartsWith("撤销键快捷键解析失败: "));
  EXPECT_EQ(registered(), before);
  EXPECT_THAT(stored("hotkey_send"), ::testing::IsEmpty());
  EXPECT_THAT(stored("hotkey_undo"), ::testing::IsEmpty());
}

TEST_F(HotkeyCommandsTest, AFailedSaveRollsTheLiveShortcutBack) {
  const std::string previous = hotkeys().current_binding(HotkeySlot::Send);
  // Without the table the save fails while registering still works, so the error arrives after the
  // new shortcut has gone live and there is something to roll back.
  execute_sql(host.db_file(), "DROP TABLE settings;");
  LogCapture log;
  const auto reply = host.call("main", "commit_hotkey_binding", {{"role", "send"}, {"shortcut", "ctrl+alt+s"}});
  EXPECT_THAT(failure_of(reply), ::testing::StartsWith("热键已恢复为 " + previous + "，但持久化失败: "));
  // The text in the preferences need not be canonical. After the rollback the manager reports the
  // canonical spelling, whereas the preferences keep the earlier text untouched, hence the two
  // different expected values below.
  const std::string canonical_previous = framework::to_string(*framework::parse_shortcut(previous));
  EXPECT_EQ(hotkeys().current_binding(HotkeySlot::Send), canonical_previous);
  EXPECT_THAT(registered(), ::testing::Contains(canonical_previous));
  EXPECT_THAT(registered(), ::testing::Not(::testing::Contains("control+alt+KeyS")));
  EXPECT_EQ(host.services().preferences->current().hotkey_send, previous);
  EXPECT_TRUE(log.contains("[hotkey] 持久化失败，回滚: " + previous));
}

TEST_F(HotkeyCommandsTest, SuspendingTwiceThenResumingRegistersTheShortcutsOnce) {
  const auto before = registered();
  LogCapture log;
  EXPECT_EQ(host.call("main", "suspend_hotkeys"), kNullReply);
  // The second suspend finds nothing left to release. It must still succeed and must not lose the
  // list of shortcuts that the resume has to restore.
  EXPECT_EQ(host.call("main", "suspend_hotkeys"), kNullReply);
  EXPECT_THAT(registered(), ::testing::IsEmpty());
  EXPECT_TRUE(mouse_suspended());
  EXPECT_TRUE(host.services().keyboard_trigger_suspended->load());
  EXPECT_TRUE(log.contains("[commands] 键盘触发钩子已挂起（录制快捷键）"));

  EXPECT_EQ(host.call("main", "resume_hotkeys"), kNullReply);
  // The whole list is compared, so a shortcut registered twice would show up as an extra entry.
  EXPECT_EQ(registered(), before);
  EXPECT_FALSE(mouse_suspended());
  EXPECT_FALSE(host.services().keyboard_trigger_suspended->load());
  EXPECT_EQ(log.with_prefix("[hotkey] 热键已恢复").size(), 1u);
  EXPECT_TRUE(log.contains("[commands] 键盘触发钩子已恢复"));
}

TEST_F(HotkeyCommandsTest, ACommitWhileSuspendedMakesTheShortcutsLiveAndTheResumeBringsBackTheTriggers) {
  EXPECT_EQ(host.call("main", "suspend_hotkeys"), kNullReply);
  // Committing one slot ends the manager's suspension, but both triggers stay off because the page
  // may still be recording. Only the resume switches them back on.
  EXPECT_TRUE(host.call("main", "commit_hotkey_binding", {{"role", "undo"}, {"shortcut", "ctrl+alt+u"}}).has_value());
  EXPECT_THAT(registered(), ::testing::Contains("control+alt+KeyU"));
  EXPECT_FALSE(hotkeys().suspended());
  EXPECT_TRUE(mouse_suspended());
  EXPECT_TRUE(host.services().keyboard_trigger_suspended->load());

  // The manager is already live here, so this resume has only the triggers left to restore and
  // must not fail for that reason.
  EXPECT_EQ(host.call("main", "resume_hotkeys"), kNullReply);
  EXPECT_FALSE(mouse_suspended());
  EXPECT_FALSE(host.services().keyboard_trigger_suspended->load());
}

TEST_F(HotkeyCommandsTest, AFailedUnregisterSuspendsNothingAndAFailedRegisterStillResumesTheTriggers) {
  const bool mouse_before = mouse_suspended();
  // One refusal is armed, and the second suspend below succeeds. The triggers are unchanged after
  // the failure, so the shortcuts have to be released before any trigger is touched.
  host.shortcuts().fail_unregister(1);
  EXPECT_EQ(failure_of(host.call("main", "suspend_hotkeys")), "[hotkey] unregister_all 失败: unregister refused");
  EXPECT_EQ(mouse_suspended(), mouse_before);
  EXPECT_FALSE(host.services().keyboard_trigger_suspended->load());

  EXPECT_EQ(host.call("main", "suspend_hotkeys"), kNullReply);
  // Resuming treats failure differently: the error is reported and the manager stays suspended,
  // yet both triggers come back, so a shortcut that is taken cannot leave them switched off.
  host.shortcuts().fail_register(1);
  EXPECT_EQ(failure_of(host.call("main", "resume_hotkeys")),
            "[hotkey] 注册快捷键失败: shortcut already taken by another application");
  EXPECT_FALSE(mouse_suspended());
  EXPECT_FALSE(host.services().keyboard_trigger_suspended->load());
  EXPECT_TRUE(hotkeys().suspended());
}

TEST(HotkeyCommandsWithoutKeyTap, SuspendAndResumeLeaveTheMissingKeyTapAlone) {
  CommandHost host({.with_key_tap_cells = false});
  LogCapture log;
  // Resuming with nothing suspended is accepted too. The absence of log lines with this prefix
  // shows that no keyboard trigger was reported as switched.
  EXPECT_EQ(host.call("main", "resume_hotkeys"), kNullReply);
  EXPECT_EQ(host.call("main", "suspend_hotkeys"), kNullReply);
  EXPECT_EQ(host.call("main", "resume_hotkeys"), kNullReply);
  EXPECT_THAT(log.with_prefix("[commands]"), ::testing::IsEmpty());
}

}  // namespace
}  // namespace talvoro::testing
