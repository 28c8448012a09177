// The desktop plugins as the shell and the pages use them: the one registry of global shortcuts,
// dialogs that wait for the desktop's answer, the opener within its URL scope, and the process exit.

#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/application.hpp"
#include "framework/global_shortcut/global_shortcut_plugin.hpp"
#include "framework/plugins/dialogs.hpp"
#include "framework/plugins/opener.hpp"
#include "framework/plugins/process.hpp"
#include "support/eventually.hpp"
#include "support/framework_host.hpp"

namespace talvoro::framework {
namespace {

using common::json::Json;

TEST(GlobalShortcutsTest, OneRegistryServesTheApplicationAndDeliversOnItsOwnThread) {
  // The test keeps its own share of the plugin, because it plays the desktop and calls `deliver`
  // on it directly.
  auto shortcuts = std::make_shared<GlobalShortcutPlugin>();
  Builder builder;
  builder.plugin(shortcuts);
  testing::RunningApp running(std::move(builder));
  const auto shortcut = parse_shortcut("ctrl+shift+k");
  ASSERT_TRUE(shortcut);
  // Both variables are written by the handler on the delivery thread without a lock, so they may
  // be read only after `wait_idle`.
  std::vector<std::string> seen;
  std::thread::id delivered_on;
  ASSERT_TRUE(shortcuts->register_shortcuts({*shortcut}, [&](const Shortcut& s, ShortcutState state) {
    delivered_on = std::this_thread::get_id();
    seen.push_back(to_string(s) + (state == ShortcutState::Pressed ? " down" : " up"));
  }));
  // The refused attempt must not disturb the first registration, whose handler still receives the
  // deliveries below.
  EXPECT_FALSE(shortcuts->register_shortcuts({*shortcut}, {}).has_value()) << "one registration per shortcut";
  // The result tells whether the shortcut is registered, as the false for "alt+x" below shows; it
  // does not tell that the handler has run.
  ASSERT_TRUE(shortcuts->deliver(*shortcut, ShortcutState::Pressed));
  ASSERT_TRUE(shortcuts->deliver(*shortcut, ShortcutState::Released));
  EXPECT_FALSE(shortcuts->deliver(*parse_shortcut("alt+x"), ShortcutState::Pressed));
  // Without this wait the checks below would race with the handler, and could find `seen` empty or
  // half filled.
  shortcuts->wait_idle();
  EXPECT_THAT(seen, ::testing::ElementsAre(to_string(*shortcut) + " down", to_string(*shortcut) + " up"));
  EXPECT_NE(delivered_on, std::this_thread::get_id());
  ASSERT_TRUE(shortcuts->unregister_all());
  EXPECT_THAT(shortcuts->registered(), ::testing::IsEmpty());
}

std::shared_ptr<Context> context_for_pages() {
  auto context = std::make_shared<Context>();
  const auto main = PermissionGrant{{*GlobPattern::parse("main")}, {*GlobPattern::parse("https://talvoro.example/*")}};
  context->permissions.grant("opener|open_url", main);
  context->permissions.grant("dialog|open", PermissionGrant{{*GlobPattern::parse("main")}});
  context->permissions.grant("process|exit", PermissionGrant{{*GlobPattern::parse("main")}});
  return context;
}

TEST(DesktopPluginsTest, ADialogWaitsForTheDesktopsAnswerAndTheOpenerKeepsToItsScope) {
  auto dialogs = std::make_shared<Dialogs>();
  auto opener = std::make_shared<Opener>();
  Builder builder;
  builder.plugin(dialogs).plugin(opener);
  testing::RunningApp running(std::move(builder), context_for_pages());
  running.app().add_window("main");
  testing::TestPage page(running.app(), "main");

  std::promise<PageReplyValue> picked;
  auto answer = picked.get_future();
  // `invoke` returns only once the dialog is answered, so it needs a thread of its own; called on
  // this one, it would never let the test reach `answer`.
  std::thread picker([&] { picked.set_value(page.invoke("plugin:dialog|open", Json{{"multiple", true}})); });
  // The request arrives from the other thread, and an answer given before it is pending would fail
  // with "no dialog is open".
  ASSERT_TRUE(testing::eventually([&] { return !dialogs->pending().empty(); }));
  ASSERT_EQ(dialogs->pending().size(), 1u);
  // `nullopt` names no particular dialog, which is unambiguous because exactly one is pending.
  // `confirmed` is false, yet the page gets both files: for an open dialog the paths are what
  // counts.
  ASSERT_TRUE(dialogs->answer(std::nullopt, DialogAnswer{false, {"/tmp/a.txt", "/tmp/b.txt"}}));
  picker.join();
  EXPECT_EQ(answer.get(), (Json{"/tmp/a.txt", "/tmp/b.txt"}));
  // The answer above used up the only request, so a second one finds nothing to answer.
  EXPECT_EQ(dialogs->answer(std::nullopt, {}), std::unexpected(std::string("no dialog is open")));

  EXPECT_EQ(page.invoke("plugin:opener|open_url", Json{{"url", "https://talvoro.example/help"}}), Json(nullptr));
  EXPECT_FALSE(page.invoke("plugin:opener|open_url", Json{{"url", "https://elsewhere.example/"}}).has_value());
  // The list holds the allowed address alone, so the refused one was stopped before it reached the
  // opener.
  EXPECT_THAT(opener->opened(), ::testing::ElementsAre("https://talvoro.example/help"));
}

// Nobody is left waiting on a dialog once the event loop has ended: the open ones and any asked later are
// answered as cancelled.
TEST(DesktopPluginsTest, StoppedDialogsAnswerAsCancelled) {
  // Used directly, without an application around it, so `stop` is called by hand at a known point.
  Dialogs dialogs;
  std::vector<DialogAnswer> answers;
  const auto keep = [&answers](const DialogAnswer& answer) { answers.push_back(answer); };
  dialogs.ask(DialogRequest{DialogRequest::Kind::Confirm}, keep);
  dialogs.ask(DialogRequest{DialogRequest::Kind::Open}, keep);
  ASSERT_THAT(answers, ::testing::IsEmpty());

  dialogs.stop();
  // Asked after the stop, this request is answered at once instead of being kept as pending.
  dialogs.ask(DialogRequest{DialogRequest::Kind::Save}, keep);
  // Two dialogs open at the stop and one asked later make three answers. They are counted without
  // any wait, so the callbacks must have run before `stop` and `ask` returned.
  ASSERT_EQ(answers.size(), 3u);
  for (const DialogAnswer& answer : answers) {
    EXPECT_FALSE(answer.confirmed);
    EXPECT_THAT(answer.paths, ::testing::IsEmpty());
  }
  EXPECT_THAT(dialogs.pending(), ::testing::IsEmpty());
}

TEST(DesktopPluginsTest, TheMainPageMayEndTheApplicationWithAStatus) {
  Builder builder;
  builder.plugin(std::make_shared<ProcessPlugin>());
  testing::RunningApp running(std::move(builder), context_for_pages());
  running.app().add_window("main");
  testing::TestPage page(running.app(), "main");
  // The page still gets its null reply although the call ends the application, and the code 3 it
  // passes must come out as the exit code.
  EXPECT_EQ(page.invoke("plugin:process|exit", Json{{"code", 3}}), Json(nullptr));
  const auto outcome = running.outcome();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->exit_code, 3);
}

}  // namespace
}  // namespace talvoro::framework
