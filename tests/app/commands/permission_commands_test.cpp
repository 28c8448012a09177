// The permission commands as the settings and onboarding pages call them, over the desktop model's
// permission answers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/commands/permission_commands.hpp"
#include "platform/host/host_desktop.hpp"
#include "platform/macos/keyboard_trigger/keyboard_trigger_status.hpp"
#include "platform/macos/permissions/input_monitoring_at_launch.hpp"
#include "support/command_host.hpp"
#include "support/log_capture.hpp"

namespace talvoro::testing {
namespace {

using common::json::Json;
using framework::PageReplyValue;
using platform::HostHidAccess;

// Every row of the truth table: granted now, granted at launch, accessibility, key tap running.
TEST(InputMonitoringRestartTest, OnlyAGrantTheRunningKeyTapCannotHaveAsksForARestart) {
  struct Row {
    bool now, at_launch, accessibility, running, restart;
  };
  // The loops add three rows for each of the four pairs of accessibility and running, twelve in
  // all. The four rows after them cover a grant held both at launch and now, which completes the
  // sixteen combinations.
  std::vector<Row> rows;
  for (const bool accessibility : {false, true}) {
    for (const bool running : {false, true}) {
      rows.push_back({true, false, accessibility, running, true});  // granted since launch: always
      for (const bool at_launch : {false, true}) {
        rows.push_back({false, at_launch, accessibility, running, false});  // not granted: never
      }
    }
  }
  // With the grant present at launch, a restart is asked for only when accessibility is granted
  // and the key tap is still not running. Without accessibility a stopped tap does not count.
  rows.push_back({true, true, true, false, true});
  rows.push_back({true, true, true, true, false});
  rows.push_back({true, true, false, false, false});
  rows.push_back({true, true, false, true, false});
  for (const Row& row : rows) {
    // The flags are printed in the order of the arguments, so 1110 names the row that was granted
    // now and at launch, with accessibility and no running tap.
    EXPECT_EQ(app::commands::input_monitoring_needs_restart(row.now, row.at_launch, row.accessibility, row.running),
              row.restart)
        << row.now << row.at_launch << row.accessibility << row.running;
  }
}

class PermissionCommandsTest : public ::testing::Test {
 protected:
  platform::HostDesktop& desktop() { return host.desktop(); }
  // With open_pane set the command opens the settings pane, otherwise it takes the prompting path.
  // The page spells the key openPane, unlike the names with underscores in the status reply.
  PageReplyValue request(const std::string& kind, bool open_pane) {
    return host.call("main", "request_macos_permission", Json{{"kind", kind}, {"openPane", open_pane}});
  }

  // Declared before the host, so the capture is in place while the host is built and is still
  // there when the host is destroyed.
  LogCapture log;
  CommandHost host;
};

TEST_F(PermissionCommandsTest, TheStatusMapsEachAnswerAndUsesTheLaunchSnapshot) {
  // The snapshot is written once per process; whatever holds decides the restart flag below.
  platform::macos::permissions::record_input_monitoring_at_launch(false);
  // Read back instead of assumed to be false, since another test in the same process may have
  // recorded the snapshot first.
  const bool at_launch = platform::macos::permissions::input_monitoring_at_launch();
  struct Case {
    HostHidAccess input;
    // An empty value stands for a system where the AVCaptureDevice class is unavailable, which is
    // different from any status number.
    std::optional<std::int64_t> microphone;
    bool accessibility;
    std::string input_word, microphone_word;
  };
  // The microphone numbers follow AVAuthorizationStatus: 3 is authorized, 0 not determined, 2
  // denied and 1 restricted. Restricted is reported as denied, and a missing class as
  // undetermined.
  const std::vector<Case> cases{
      {HostHidAccess::Granted, 3, true, "granted", "granted"},
      {HostHidAccess::Unknown, 0, false, "undetermined", "undetermined"},
      {HostHidAccess::Denied, 2, true, "denied", "denied"},
      {HostHidAccess::Denied, 1, true, "denied", "denied"},
      {HostHidAccess::Granted, std::nullopt, false, "granted", "undetermined"},
  };
  // This state lies outside the host, so it is set explicitly. Holding it at false reduces the
  // restart rule to the shorter expression used in the expected reply.
  platform::set_keyboard_trigger_running(false);
  for (const Case& c : cases) {
    desktop().hid().set_listen_access(c.input);
    desktop().set_microphone_authorization_status(c.microphone);
    desktop().set_ax_trusted(c.accessibility);
    // If the snapshot is false, the first and last cases both ask for a restart. If it is true,
    // only the first does, because the last has no accessibility.
    const bool granted = c.input == HostHidAccess::Granted;
    const auto reply = host.call("main", "check_macos_permissions");
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(common::json::dump(*reply),
              common::json::dump(Json{{"accessibility", c.accessibility},
                                      {"input_monitoring", c.input_word},
                                      {"microphone", c.microphone_word},
                                      {"input_monitoring_needs_restart",
                                       granted && (!at_launch || c.accessibility)}}));
  }
  EXPECT_TRUE(log.contains("[perm] AVCaptureDevice 类不可用，麦克风状态按未决定处理"));
  // Checking the status must not refresh the snapshot, or a grant made since launch would no
  // longer be recognised as new.
  EXPECT_EQ(platform::macos::permissions::input_monitoring_at_launch(), at_launch);
}

TEST_F(PermissionCommandsTest, AnUnknownKindIsRefusedWithoutAnyPrompt) {
  // Accessibility is left ungranted so that a prompt would be counted if the kind with the
  // trailing space were trimmed and accepted.
  desktop().set_ax_trusted(false);
  // Kinds are matched exactly: a capital letter or a trailing space is refused just like an
  // unknown name, and the message repeats the text as it was sent.
  for (const std::string kind : {"camera", "Microphone", "accessibility "}) {
    EXPECT_EQ(request(kind, false), PageReplyValue(std::unexpected("未知权限种类: " + kind)));
  }
  EXPECT_EQ(desktop().accessibility_prompts(), 0u);
  EXPECT_EQ(desktop().microphone_requests(), 0u);
  EXPECT_TRUE(host.opener().opened().empty());
}

TEST_F(PermissionCommandsTest, OpeningThePaneRepliesTheCurrentAnswerWithoutAPrompt) {
  // The answers differ on purpose. The replies below are false, true and false, so they report the
  // permission itself and not whether the pane opened.
  desktop().set_ax_trusted(false);
  desktop().hid().set_listen_access(HostHidAccess::Granted);
  desktop().set_microphone_authorization_status(0);
  EXPECT_EQ(request("accessibility", true), PageReplyValue(Json(false)));
  EXPECT_EQ(request("input_monitoring", true), PageReplyValue(Json(true)));
  EXPECT_EQ(request("microphone", true), PageReplyValue(Json(false)));
  // The exact list shows one pane for each request, in order, and that input monitoring leads to
  // the pane called ListenEvent.
  EXPECT_EQ(host.opener().opened(),
            (std::vector<std::string>{
                "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility",
                "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent",
                "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone"}));
  EXPECT_EQ(desktop().accessibility_prompts(), 0u);
  EXPECT_EQ(desktop().microphone_requests(), 0u);
  EXPECT_EQ(desktop().hid().listen_access_prompts(), 0u);
  // The request line is written only on the prompting path, so its absence confirms that opening a
  // pane does not enter it.
  EXPECT_TRUE(log.with_prefix("[perm] 授权请求").empty());
}

TEST_F(PermissionCommandsTest, EachPromptIsShownWhileUndecidedAndRepliesTheAnswerOfTheMoment) {
  desktop().set_ax_trusted(false);
  desktop().hid().set_listen_access(HostHidAccess::Unknown);
  desktop().set_microphone_authorization_status(0);
  // False is a normal reply here, not an error. The command does not wait for the user, so it
  // reports the state as it stands while the prompt is still unanswered.
  EXPECT_EQ(request("accessibility", false), PageReplyValue(Json(false)));
  EXPECT_EQ(request("input_monitoring", false), PageReplyValue(Json(false)));
  EXPECT_EQ(request("microphone", false), PageReplyValue(Json(false)));
  EXPECT_EQ(desktop().accessibility_prompts(), 1u);
  EXPECT_EQ(desktop().hid().listen_access_prompts(), 1u);
  EXPECT_EQ(desktop().microphone_prompts(), 1u);
  EXPECT_EQ(log.with_prefix("[perm] 授权请求"),
            (std::vector<std::string>{"[perm] 授权请求: kind=accessibility open_pane=false granted_now=false",
                                      "[perm] 授权请求: kind=input_monitoring open_pane=false granted_now=false",
                                      "[perm] 授权请求: kind=microphone open_pane=false granted_now=false"}));

  // Input monitoring is left out of this second round, which covers only the two permissions that
  // have now been granted.
  desktop().set_ax_trusted(true);
  desktop().set_microphone_authorization_status(3);
  EXPECT_EQ(request("accessibility", false), PageReplyValue(Json(true)));
  EXPECT_EQ(request("microphone", false), PageReplyValue(Json(true)));
  EXPECT_EQ(desktop().accessibility_prompts(), 1u) << "a trusted program sees no prompt";
  // This counts prompts shown, not requests made, so it does not depend on whether the command
  // still asks the system once the answer is known.
  EXPECT_EQ(desktop().microphone_prompts(), 1u) << "a decided permission shows no prompt";

  // Without the class there is nothing to ask, so the request is skipped with a log line and the
  // reply is a plain false, even though the status was authorized a moment before.
  desktop().set_microphone_authorization_status(std::nullopt);
  EXPECT_EQ(request("microphone", false), PageReplyValue(Json(false)));
  EXPECT_TRUE(log.contains("[perm] AVCaptureDevice 类不可用，跳过麦克风授权请求"));
}

}  // namespace
}  // namespace talvoro::testing
