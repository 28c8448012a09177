// Page calls and page events: the command handler sees the caller's window and replies once, unknown
// names get "Command {} not found", framework operations pass the permission table, remote pages
// reach nothing, and a page hears only the events meant for its window.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/application.hpp"
#include "support/framework_host.hpp"

namespace talvoro::framework {
namespace {

using common::json::Json;

// Grants `window|show` to the label "main" alone and `event|listen` to every label, both without a
// URL scope. The tests lean on what is absent as much as on what is granted: `window|hide` is in
// no grant, so it is refused even to "main".
std::shared_ptr<Context> context_granting_show_to_main() {
  auto context = std::make_shared<Context>();
  PermissionGrant grant;
  // The parse result is dereferenced unchecked, which holds for these literals; an empty pattern
  // would yield nothing to dereference.
  grant.windows.push_back(*GlobPattern::parse("main"));
  context->permissions.grant("window|show", grant);
  PermissionGrant listen;
  listen.windows.push_back(*GlobPattern::parse("*"));
  context->permissions.grant("event|listen", listen);
  return context;
}

// The handler keeps a reference to `callers`, so the vector must outlive the application built
// from this builder. The tests declare it before the `RunningApp`, which is therefore destroyed
// first.
Builder echoing_builder(std::vector<std::string>& callers) {
  Builder builder;
  builder.invoke_handler([&callers](const AppHandle&, PageCall& call) {
    // Returning false leaves the call unanswered here and lets it end as "Command {} not found".
    // The comparison is exact, so another case or a leading space falls through as well.
    if (call.command != "echo_caller") {
      return false;
    }
    // Recorded before the reply goes out, so the entry is already there when the page has its
    // answer.
    callers.push_back(call.caller.window_label);
    // `std::get` throws `std::bad_variant_access` if the arguments are held in another form than
    // `Json`, so this handler suits JSON calls only.
    call.reply.ok(Json{{"label", call.caller.window_label}, {"args", std::get<Json>(call.arguments)}});
    // If this replaced the first reply, `invoke` would return an error and the `has_value`
    // assertion in the first test would fail.
    call.reply.error("a second reply is ignored");
    return true;
  });
  return builder;
}

TEST(PageCallTest, CommandsGetTheCallersWindowAndUnknownNamesAreNotFound) {
  std::vector<std::string> callers;
  testing::RunningApp running(echoing_builder(callers), context_granting_show_to_main());
  running.app().add_window("result-card");
  testing::TestPage page(running.app(), "result-card");

  const auto reply = page.invoke("echo_caller", Json{{"taskId", "t-1"}});
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(*reply, (Json{{"label", "result-card"}, {"args", Json{{"taskId", "t-1"}}}}));
  for (const char* name : {"Echo_caller", " echo_caller", "nothing"}) {
    EXPECT_EQ(page.invoke(name), std::unexpected("Command " + std::string(name) + " not found"));
  }
  // A "plugin:" name is judged by the permission table instead of the command handler: the answer
  // drops the prefix and names the window. An operation that nobody registered is thus refused
  // like one that was not granted.
  EXPECT_EQ(page.invoke("plugin:nothing|here"), std::unexpected(std::string("nothing|here not allowed on window \"result-card\"")));
  // One entry for five calls: the other four never reached the recording step.
  EXPECT_EQ(callers, std::vector<std::string>{"result-card"});
}

// Both pages sit in "main", the window that does hold the `window|show` and `event|listen` grants,
// so their origin is the only reason left for a refusal.
TEST(PageCallTest, RemotePagesReachNeitherCommandsNorOperations) {
  std::vector<std::string> callers;
  testing::RunningApp running(echoing_builder(callers), context_granting_show_to_main());
  running.app().add_window("main");
  testing::TestPage remote(running.app(), "main",
                           PageOrigin{PageOrigin::Kind::Remote, "https://open.example.invalid/connect"});
  testing::TestPage dev_server(running.app(), "main", PageOrigin{PageOrigin::Kind::DevServer, "http://localhost:5173"});
  for (const char* command : {"echo_caller", "plugin:window|show", "plugin:event|listen"}) {
    // This refusal quotes the command with its "plugin:" prefix, while a refusal by the permission
    // table leaves the prefix out.
    const std::string refusal = std::string(command) + " is not available to a page outside the application bundle";
    EXPECT_EQ(remote.invoke(command, Json{{"event", "x"}}), std::unexpected(refusal));
    EXPECT_EQ(dev_server.invoke(command, Json{{"event", "x"}}), std::unexpected(refusal)) << "release build";
  }
  EXPECT_TRUE(callers.empty());
  // The error text alone would not show that the operation was held back; the window still being
  // hidden does.
  EXPECT_FALSE(running.app().get_window("main")->is_visible());
}

TEST(PageCallTest, OperationsPassThePermissionTable) {
  std::vector<std::string> callers;
  testing::RunningApp running(echoing_builder(callers), context_granting_show_to_main());
  running.app().add_window("main");
  running.app().add_window("tray-popup");
  testing::TestPage main(running.app(), "main");
  testing::TestPage popup(running.app(), "tray-popup");

  EXPECT_EQ(popup.invoke("plugin:window|show"),
            std::unexpected(std::string("window|show not allowed on window \"tray-popup\"")));
  EXPECT_FALSE(running.app().get_window("tray-popup")->is_visible());
  // An operation with nothing to return answers null, which counts as success and is distinct from
  // the error side.
  EXPECT_EQ(main.invoke("plugin:window|show"), Json(nullptr));
  EXPECT_TRUE(running.app().get_window("main")->is_visible());
  // A grant covers one operation: holding `window|show` gives "main" no right to `window|hide`.
  EXPECT_EQ(main.invoke("plugin:window|hide"), std::unexpected(std::string("window|hide not allowed on window \"main\"")));
}

TEST(PageCallTest, APageHearsOnlyTheEventsItListensToThatAreMeantForItsWindow) {
  testing::RunningApp running(Builder{}, context_granting_show_to_main());
  running.app().add_window("main");
  running.app().add_window("result-card");
  testing::TestPage main(running.app(), "main");
  testing::TestPage card(running.app(), "result-card");
  main.listen("result_card_show");
  main.listen("history_record_added");
  card.listen("result_card_show");

  // Both windows listen to this name, so only the target label keeps the event from "main".
  ASSERT_TRUE(running.app().emit_to("result-card", "result_card_show", Json{{"text", "好"}}));
  ASSERT_TRUE(running.app().emit("history_record_added", nullptr));
  // Neither page listens to this one, so it must be missing from both lists below.
  ASSERT_TRUE(running.app().emit("task_state_changed", Json{{"state", "idle"}}));

  EXPECT_EQ(card.events(), (std::vector<EmittedEvent>{{"result_card_show", "result-card", Json{{"text", "好"}}}}));
  // An event sent without a target carries `nullopt` where the targeted one carries its window
  // label.
  EXPECT_EQ(main.events(), (std::vector<EmittedEvent>{{"history_record_added", std::nullopt, nullptr}}));
}

}  // namespace
}  // namespace talvoro::framework
