// The tray popup's commands and the main page's collection of the action it asks for, as the pages call
// them: who may call, what waits in the slot after each request, what the main window and the pages see,
// and how a dictation that runs (or starts) keeps an update check away.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/command_host.hpp"
#include "support/event_recorder.hpp"

namespace talvoro::testing {
namespace {

using common::json::Json;
using framework::EmittedEvent;
using framework::PageReplyValue;

// A popup request puts one action into a single slot, hides the popup, restores the main window
// and emits this event. The event's payload is null, so it only signals that something waits; the
// main page gets the action by a consume call, which also empties the slot. The runtime state
// matters at both ends for an update check, once when it is requested and again when it is
// collected, while opening settings ignores it. Window failures are injected before a call and
// come back as text in the reply, yet the action remains queued.
const EmittedEvent kPending{"main_window_action_pending", "main", nullptr};

// Builds the error side of a reply, so comparing with it requires both a failure and the complete
// text.
PageReplyValue failure(std::string text) { return std::unexpected(std::move(text)); }

class TrayPopupCommandsTest : public ::testing::Test {
 protected:
  // The popup starts visible and the main window exists but is not shown, so hiding and restoring
  // are real changes. `EXPECT_TRUE` is used because the `ASSERT` macros return from the function
  // and cannot be used in a constructor.
  TrayPopupCommandsTest() {
    host.page("main");
    host.page("tray-popup");
    EXPECT_TRUE(popup().show().has_value());
  }
  // This helper and `main()` dereference the lookup unconditionally, so the window has to exist;
  // the test that removes the main window does not call `main()` afterwards.
  framework::Window popup() { return *host.app().get_window("tray-popup"); }
  framework::Window main() { return *host.app().get_window("main"); }
  // All three flags come from one snapshot, so they describe the same moment.
  bool main_restored() {
    const auto state = main().snapshot();
    return state.visible && state.focused && !state.minimized;
  }
  PageReplyValue request(const std::string& action) {
    return host.call("tray-popup", "tray_popup_request_main_action", Json{{"action", action}});
  }
  // Not a harmless probe: collecting empties the slot, so a second call returns null even if the
  // first result was ignored.
  PageReplyValue consume() { return host.call("main", "consume_pending_main_window_action"); }
  // The guard is a temporary and is released at the end of the statement, before the next command
  // needs the read model.
  void set_runtime_state(std::string state) { (*host.services().read_model->lock())->current_state = std::move(state); }

  CommandHost host;
};

TEST_F(TrayPopupCommandsTest, NothingWaitingIsNull) { EXPECT_EQ(consume(), kNullReply); }

TEST_F(TrayPopupCommandsTest, OpenSettingsHidesThePopupRestoresMainAndWaitsForTheMainPage) {
  // Created after the fixture has shown the popup, so the exact event list below contains only
  // what the request itself caused.
  EventRecorder events(host.app());
  EXPECT_EQ(request("open_settings"), kNullReply);
  EXPECT_FALSE(popup().is_visible());
  EXPECT_TRUE(main_restored());
  EXPECT_EQ(events.events(), std::vector<EmittedEvent>{kPending});
  EXPECT_EQ(consume(), PageReplyValue(Json("open_settings")));
  EXPECT_EQ(consume(), kNullReply) << "the slot is empty once collected";
}

TEST_F(TrayPopupCommandsTest, ALaterRequestReplacesTheWaitingOne) {
  EXPECT_EQ(request("open_settings"), kNullReply);
  // There is one slot and no queue: `check_update` overwrites `open_settings`, and the second
  // consume finds nothing left.
  EXPECT_EQ(request("check_update"), kNullReply);
  EXPECT_EQ(consume(), PageReplyValue(Json("check_update")));
  EXPECT_EQ(consume(), kNullReply);
}

TEST_F(TrayPopupCommandsTest, AnUpdateCheckWhileRecordingIsRefusedAndNothingHappens) {
  set_runtime_state("recording");
  EventRecorder events(host.app());
  EXPECT_EQ(request("check_update"), failure("check update is unavailable while a task is active"));
  EXPECT_TRUE(popup().is_visible());
  EXPECT_FALSE(main().is_visible());
  EXPECT_TRUE(events.events().empty());
  // Back to idle before looking into the slot. While recording, a waiting update check would be
  // dropped and also answer null, which would hide a check that had been stored by mistake.
  set_runtime_state("idle");
  EXPECT_EQ(consume(), kNullReply);
}

TEST_F(TrayPopupCommandsTest, AnUpdateCheckQueuedWhileIdleIsDroppedWhenADictationStartedMeanwhile) {
  EXPECT_EQ(request("check_update"), kNullReply);
  EXPECT_FALSE(popup().is_visible());
  set_runtime_state("recording");
  // The request was legal when made, so the state has to be looked at again on collection; the
  // page sees the same null as for an empty slot.
  EXPECT_EQ(consume(), kNullReply);
  set_runtime_state("idle");
  // Returning to idle does not bring the check back: it was removed when refused, not postponed.
  EXPECT_EQ(consume(), kNullReply) << "the dropped check is gone";
}

TEST_F(TrayPopupCommandsTest, OpenSettingsDuringADictationStillWaits) {
  set_runtime_state("recording");
  EXPECT_EQ(request("open_settings"), kNullReply);
  EXPECT_EQ(consume(), PageReplyValue(Json("open_settings")));
}

TEST_F(TrayPopupCommandsTest, AFailedHideIsTheReplyButTheActionIsQueuedAndAnnounced) {
  for (const std::string action : {"check_update", "open_settings"}) {
    SCOPED_TRACE(action);
    EventRecorder events(host.app());
    // Makes the next hide fail, so each pass of the loop sets it again. The consume at the end of
    // a pass clears the slot for the next action.
    host.app().fail_next_operation("hide", "the window server said no");
    EXPECT_EQ(request(action), failure("hide tray popup: the window server said no"));
    EXPECT_EQ(events.events(), std::vector<EmittedEvent>{kPending});
    EXPECT_EQ(consume(), PageReplyValue(Json(action)));
  }
}

TEST_F(TrayPopupCommandsTest, WithoutAMainWindowTheActionIsStillStoredAndTheFailuresJoined) {
  host.app().remove_window("main");
  EventRecorder events(host.app());
  EXPECT_EQ(request("open_settings"), failure("main window not found"));
  // The announcement goes out even with no main window to receive it, since the action has been
  // stored for later.
  EXPECT_EQ(events.names(), std::vector<std::string>{"main_window_action_pending"});
  host.app().fail_next_operation("emit", "no event bus");
  // Each step is tried despite earlier failures, and their texts are joined with "; " in the order
  // of the steps: window first, then notification.
  EXPECT_EQ(request("open_settings"), failure("main window not found; notify main window: no event bus"));
  // Opening the main window leaves the slot alone, so the action from the requests above is still
  // there to be collected below.
  EXPECT_EQ(host.call("tray-popup", "tray_popup_open_main"), failure("main window not found"));
  host.app().add_window("main");
  // The first page went with its window, so a new one is attached to the re-added window and makes
  // the call itself.
  const TestPage reopened(host.app(), "main");
  EXPECT_EQ(reopened.invoke("consume_pending_main_window_action"), PageReplyValue(Json("open_settings")));
}

TEST_F(TrayPopupCommandsTest, OpenMainHidesThePopupAndRestoresMainReportingBothFailures) {
  // Minimized first, so that the restore has to undo this as well as show and focus the window.
  ASSERT_TRUE(main().minimize().has_value());
  EXPECT_EQ(host.call("tray-popup", "tray_popup_open_main"), kNullReply);
  EXPECT_FALSE(popup().is_visible());
  EXPECT_TRUE(main_restored());
  host.app().fail_next_operation("hide", "no hide");
  // Two failures are prepared for one call; both appearing in the reply means a failed hide does
  // not stop the attempt to restore the main window.
  host.app().fail_next_operation("show", "no show");
  EXPECT_EQ(host.call("tray-popup", "tray_popup_open_main"), failure("hide tray popup: no hide; show: no show"));
}

TEST_F(TrayPopupCommandsTest, TheSmallerCommandsHideAcknowledgeAndRestore) {
  // The two ready commands only acknowledge: the popup is still visible after both.
  EXPECT_EQ(host.call("tray-popup", "tray_popup_ready"), kNullReply);
  EXPECT_EQ(host.call("tray-popup", "tray_popup_show_ready", Json{{"requestId", 7}}), kNullReply);
  EXPECT_TRUE(popup().is_visible());
  EXPECT_EQ(host.call("tray-popup", "hide_tray_popup"), kNullReply);
  EXPECT_FALSE(popup().is_visible());
  // The popup is already hidden by now, and the hide is still attempted, as the injected error
  // reaches the reply.
  host.app().fail_next_operation("hide", "busy");
  EXPECT_EQ(host.call("tray-popup", "hide_tray_popup"), failure("hide tray popup: busy"));
  EXPECT_EQ(host.call("main", "restore_main_window_from_main"), kNullReply);
  EXPECT_TRUE(main_restored());
  // The window was restored just above, yet unminimize and focus are both tried again, and the
  // first failure does not skip the second.
  host.app().fail_next_operation("unminimize", "u");
  host.app().fail_next_operation("set_focus", "f");
  EXPECT_EQ(host.call("main", "restore_main_window_from_main"), failure("unminimize: u; set_focus: f"));
}

TEST_F(TrayPopupCommandsTest, EachCommandRefusesTheOtherWindowAndChangesNothing) {
  // The arguments are valid for every command, so a refusal can only come from the calling window
  // and not from decoding.
  const std::vector<std::pair<std::string, Json>> popup_commands{
      {"hide_tray_popup", Json::object()},
      {"tray_popup_open_main", Json::object()},
      {"tray_popup_quit", Json::object()},
      {"tray_popup_ready", Json::object()},
      {"tray_popup_request_main_action", Json{{"action", "open_settings"}}},
      {"tray_popup_show_ready", Json{{"requestId", 1}}}};
  EventRecorder events(host.app());
  for (const auto& [command, args] : popup_commands) {
    // The last two labels are near misses, one with an extra character and one with a capital; the
    // caller's label has to match exactly.
    for (const std::string window : {"main", "tray-popup2", "Tray-popup"}) {
      EXPECT_EQ(host.call(window, command, args), failure("command is restricted to the tray popup"))
          << command << " from " << window;
    }
  }
  EXPECT_EQ(host.call("tray-popup", "restore_main_window_from_main"),
            failure("restore main window command is restricted to main"));
  EXPECT_EQ(host.call("tray-popup", "consume_pending_main_window_action"),
            failure("pending main-window actions can only be consumed by main"));
  EXPECT_TRUE(popup().is_visible());
  EXPECT_FALSE(main().is_visible());
  EXPECT_TRUE(events.events().empty());
}

TEST_F(TrayPopupCommandsTest, AnActionOutsideTheTwoWordsFailsDecodingAndQueuesNothing) {
  // Covers wrong case, an unknown word, null and a number. The wording after the prefix depends on
  // which of these it was, so only the prefix is compared.
  for (const Json& action : {Json("OPEN_SETTINGS"), Json("quit"), Json(nullptr), Json(1)}) {
    const auto reply = host.call("tray-popup", "tray_popup_request_main_action", Json{{"action", action}});
    ASSERT_FALSE(reply.has_value()) << action.dump();
    EXPECT_THAT(reply.error(), ::testing::StartsWith(
                                   "invalid args `action` for command `tray_popup_request_main_action`: "));
  }
  EXPECT_TRUE(popup().is_visible());
  // Checked while idle, so null means an empty slot and not a dropped update check.
  EXPECT_EQ(consume(), kNullReply);
}

}  // namespace
}  // namespace talvoro::testing
