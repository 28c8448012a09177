// Snapshots of the frontmost application and focus restore over the desktop model: the activation
// paths with their polls and log lines, late and refused activations, this program in front.

#include "platform/macos/focus/mac_focus.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "support/desktop_model.hpp"
#include "support/log_capture.hpp"

namespace talvoro::platform {
namespace {

using namespace std::chrono_literals;

// Whole log lines, one for each way a restore can end. The cases compare them exactly, so they
// show which activation path won as well as the result.
constexpr std::string_view kDirect = "[focus] restore_foreground: 目标 app 已回前台（直接激活）";
constexpr std::string_view kFromApp = "[focus] restore_foreground: 目标 app 已回前台（from-app 激活）";
constexpr std::string_view kTwoStep = "[focus] restore_foreground: 目标 app 已回前台（两步自激活→让渡）";
constexpr std::string_view kRefused = "[focus] restore_foreground: 激活被系统拒绝或未确认（超时）";

// The name is "Notes" whatever the id. A restore therefore has to find its target by bundle id:
// "com.example.gone" counts as not running even while an application named Notes is open.
core::FocusSnapshot target(std::string id) { return core::FocusSnapshot{"Notes", std::move(id), ""}; }

TEST(MacFocus, CapturesTheFrontmostApplicationWithUnknownForMissingParts) {
  testing::DesktopModel model;
  MacFocus focus(model.desktop);
  // With no application opened yet there is nothing in front, and the capture gives the default
  // snapshot instead of failing.
  EXPECT_EQ(focus.capture_frontmost(), core::FocusSnapshot::default_snapshot());

  const HostPid notes = model.open_editor("com.example.notes", "Notes");
  EXPECT_EQ(focus.capture_frontmost(), (core::FocusSnapshot{"Notes", "com.example.notes", ""}));

  // Takes both parts away from an application that stays in front, so each missing part must
  // become "unknown" by itself.
  model.desktop.edit(notes, [](HostApplication& app) {
    app.bundle_id.reset();
    app.name.reset();
  });
  EXPECT_EQ(focus.capture_frontmost(), (core::FocusSnapshot{"unknown", "unknown", ""}));
}

TEST(MacFocus, CapturingWhileThisProgramIsInFrontNamesThisProgram) {
  testing::DesktopModel model;
  MacFocus focus(model.desktop);
  model.open_editor("com.example.notes", "Notes");
  model.desktop.set_frontmost(model.desktop.self_pid());
  testing::LogCapture log;
  EXPECT_EQ(focus.capture_frontmost(), (core::FocusSnapshot{"Talvoro", "app.talvoro.desktop", ""}));
  EXPECT_TRUE(log.contains("[focus] capture: 前台为本 app（自捕获，诚实返回）"));
}

TEST(MacFocus, FrontmostMatchesComparesBundleIdentifiersExactly) {
  testing::DesktopModel model;
  MacFocus focus(model.desktop);
  model.open_editor("com.example.Notes", "Notes");
  EXPECT_TRUE(focus.frontmost_matches("com.example.Notes"));
  // Differs from the open application's id only in the case of one letter.
  EXPECT_FALSE(focus.frontmost_matches("com.example.notes"));
  EXPECT_FALSE(focus.frontmost_self());
}

// How the target answers, and what restore does about it.
struct RestoreCase {
  const char* name;
  HostActivation activation;
  bool restored;
  std::string_view line;
  // Total time the model was asked to sleep. A restore polls every 50 ms, so this counts its
  // polls: 150ms means three.
  std::chrono::milliseconds slept;
};

TEST(MacFocus, RestoreTakesTheFirstActivationPathThatBringsTheTargetForward) {
  // A delay of 120 ms is seen at the third poll, 150 ms. With 220 ms the direct path has used up
  // its polls, and the from-app path finds the target in front at 250 ms. A refused activation
  // costs no poll, so "refused everywhere" sleeps just the 50 ms in which this program comes
  // forward. The two-step case adds one more poll for the target, 100 ms together.
  const RestoreCase cases[] = {
      {"direct", {}, true, kDirect, 50ms},
      {"direct, late", {.delay = 120ms}, true, kDirect, 150ms},
      {"direct refused", {.refuse_direct = true}, true, kFromApp, 50ms},
      {"direct too late for its polls", {.delay = 220ms}, true, kFromApp, 250ms},
      {"only after this program is in front", {.refuse_from_app = true, .direct_needs_frontmost_caller = true},
       true, kTwoStep, 100ms},
      {"refused everywhere", {.refuse_direct = true, .refuse_from_app = true}, false, kRefused, 50ms},
      {"accepted but never forward", {.stays_behind = true}, false, kRefused, 750ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::DesktopModel model;
    MacFocus focus(model.desktop);
    const HostPid notes = model.open_editor("com.example.notes", "Notes");
    // Opened second, Mail is in front when the restore begins. Without it Notes would already be
    // there and no activation path would run.
    model.open_editor("com.example.mail", "Mail");
    model.desktop.edit(notes, [&](HostApplication& app) { app.activation = c.activation; });
    testing::LogCapture log;

    EXPECT_EQ(focus.activate_app(target("com.example.notes")), c.restored);
    // Exactly one line is expected: a path that fails before a later one succeeds must stay
    // silent.
    EXPECT_EQ(log.with_prefix("[focus] restore_foreground"), std::vector<std::string>{std::string(c.line)});
    EXPECT_EQ(model.slept(), c.slept);
    EXPECT_EQ(focus.frontmost_matches("com.example.notes"), c.restored);
  }
}

TEST(MacFocus, RestoreSleepsAtMostItsEighteenPolls) {
  testing::DesktopModel model;
  MacFocus focus(model.desktop);
  const HostPid notes = model.open_editor("com.example.notes", "Notes");
  model.open_editor("com.example.mail", "Mail");
  // This program comes forward only at its last poll, and the target never does.
  model.desktop.edit(model.desktop.self_pid(), [](HostApplication& app) { app.activation.delay = 200ms; });
  model.desktop.edit(notes, [](HostApplication& app) { app.activation.stays_behind = true; });
  EXPECT_FALSE(focus.activate_app(target("com.example.notes")));
  // The case that never comes forward sleeps 750 ms above, with this program in front at its first
  // poll. Here that step needs four polls, three more, so 750 + 150 = 900 ms, or 18 polls of 50
  // ms.
  EXPECT_EQ(model.slept(), 900ms);
  EXPECT_EQ(model.sleeps().size(), 18u);
}

TEST(MacFocus, RestoreSkipsWithoutSleepingWhenThereIsNothingToActivate) {
  struct Case {
    std::string id;
    bool restored;
    std::vector<std::string> lines;
  };
  // "unknown" is what a capture stores when the application has no bundle id, so a snapshot taken
  // then must not be searched for as if it were a real id.
  const Case cases[] = {
      {"", false, {"[focus] restore_foreground: 目标无 bundle id，跳过"}},
      {"unknown", false, {"[focus] restore_foreground: 目标无 bundle id，跳过"}},
      {"com.example.gone", false, {"[focus] restore_foreground: 目标 app 未在运行"}},
      {"com.example.notes", true, {}},  // already in front: at once, without a line
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    testing::DesktopModel model;
    MacFocus focus(model.desktop);
    model.open_editor("com.example.notes", "Notes");
    testing::LogCapture log;
    EXPECT_EQ(focus.activate_app(target(c.id)), c.restored);
    EXPECT_EQ(log.with_prefix("[focus]"), c.lines);
    EXPECT_EQ(model.slept(), 0ms);
    // Zero sleep alone would also fit a refused activation. The empty call list shows that none
    // was tried.
    EXPECT_TRUE(model.desktop.activation_calls().empty());
  }
}

TEST(MacFocus, ActivateSelfPollsUntilThisProgramIsInFront) {
  testing::DesktopModel model;
  MacFocus focus(model.desktop);
  model.open_editor("com.example.notes", "Notes");
  testing::LogCapture log;
  model.desktop.edit(model.desktop.self_pid(), [](HostApplication& app) { app.activation.delay = 120ms; });
  EXPECT_TRUE(focus.activate_self());
  // The 120 ms delay ends between the second and third poll, so the wait is three polls of 50 ms.
  EXPECT_EQ(model.slept(), 150ms);
  EXPECT_TRUE(log.contains("[focus] activate_self: 本 app 已前台（agent 卡可拿键盘）"));

  log.clear();
  EXPECT_TRUE(focus.activate_self());  // already in front
  EXPECT_TRUE(log.lines().empty());
}

TEST(MacFocus, ActivateSelfRefusedOrUnconfirmedLogsTheSameLine) {
  // The first is turned down at once, the second is accepted but this program never comes forward.
  // Callers get the same false and the same line for both.
  for (const HostActivation activation : {HostActivation{.refuse_direct = true}, HostActivation{.stays_behind = true}}) {
    testing::DesktopModel model;
    MacFocus focus(model.desktop);
    model.open_editor("com.example.notes", "Notes");
    model.desktop.edit(model.desktop.self_pid(), [&](HostApplication& app) { app.activation = activation; });
    testing::LogCapture log;
    EXPECT_FALSE(focus.activate_self());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[focus] activate_self: 自激活被系统拒绝或未确认（卡按键退回点击激活）"});
  }
}

TEST(MacFocus, DeactivateJobHandsTheFocusBackOnlyFromTheMainThread) {
  testing::DesktopModel model;
  MacFocus focus(model.desktop);
  model.open_editor("com.example.notes", "Notes");
  model.desktop.set_frontmost(model.desktop.self_pid());

  // Called from another thread, the job must leave the focus alone. The join makes sure it has
  // finished before the check.
  std::thread([&] { focus.deactivate_job(); }).join();
  EXPECT_TRUE(focus.frontmost_self());

  testing::LogCapture log;
  // The test's own thread counts as the main thread here, so this call does give up the front and
  // Notes, open behind, takes it.
  focus.deactivate_job();
  EXPECT_TRUE(focus.frontmost_matches("com.example.notes"));
  EXPECT_TRUE(log.contains("[focus] deactivate: agent 卡已藏且本 app 为前台 → 让渡激活"));

  log.clear();
  focus.deactivate_job();  // not in front: nothing to give back
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace talvoro::platform
