// The card and runtime-post commands as the pages meet them: what each posts on the runtime's queue,
// who may call it, the follow-up capture's choice of command, and the replies of a full or closed queue.

#include "app/commands/card_commands.hpp"

#include <chrono>
#include <future>
#include <vector>

#include <gtest/gtest.h>

#include "support/command_host.hpp"

namespace talvoro::testing {
namespace {

using common::json::Json;
using core::CaptureIntent;
using core::RuntimeCommand;
using framework::PageReplyValue;

// Takes what is waiting without blocking, oldest first, and leaves the queue empty, so each case
// sees its own commands alone. It needs no wait because a command replies after its post.
std::vector<RuntimeCommand> drain(CommandHost& host) {
  std::vector<RuntimeCommand> posted;
  while (auto command = host.runtime_queue().try_receive()) {
    posted.push_back(std::move(*command));
  }
  return posted;
}

// After the call the queue must hold posted and nothing else.
struct FollowupCase {
  std::string label;
  Json args;
  RuntimeCommand posted;
};

// A true cancel wins whatever start and intent say; otherwise start chooses between
// RoleCaptureStart and RoleCaptureStop, and a null cancel counts as false. The intent is matched
// exactly: "speak" and "translate" have their own capture, and other text, such as "Speak" or "
// speak", falls back to Ask instead of failing.
TEST(CardCommands, TheFollowUpCapturePostsCancelStartOrStopByItsFlags) {
  const std::vector<FollowupCase> cases{
      {"cancel wins over start",
       {{"start", true}, {"cancel", true}, {"intent", "speak"}},
       core::user::RoleCaptureCancel{}},
      {"cancel with start false",
       {{"start", false}, {"cancel", true}, {"intent", "x"}},
       core::user::RoleCaptureCancel{}},
      {"stop without cancel", {{"start", false}, {"intent", "speak"}}, core::user::RoleCaptureStop{}},
      {"stop with cancel null",
       {{"start", false}, {"cancel", nullptr}, {"intent", "translate"}},
       core::user::RoleCaptureStop{}},
      {"start with cancel false",
       {{"start", true}, {"cancel", false}, {"intent", "speak"}},
       core::user::RoleCaptureStart{CaptureIntent::Speak}},
      {"speak", {{"start", true}, {"intent", "speak"}}, core::user::RoleCaptureStart{CaptureIntent::Speak}},
      {"translate", {{"start", true}, {"intent", "translate"}}, core::user::RoleCaptureStart{CaptureIntent::Translate}},
      {"ask", {{"start", true}, {"intent", "ask"}}, core::user::RoleCaptureStart{CaptureIntent::Ask}},
      {"capital Speak asks", {{"start", true}, {"intent", "Speak"}}, core::user::RoleCaptureStart{CaptureIntent::Ask}},
      {"blank around speak asks",
       {{"start", true}, {"intent", " speak"}},
       core::user::RoleCaptureStart{CaptureIntent::Ask}},
      {"TRANSLATE asks", {{"start", true}, {"intent", "TRANSLATE"}}, core::user::RoleCaptureStart{CaptureIntent::Ask}},
      {"empty intent asks", {{"start", true}, {"intent", ""}}, core::user::RoleCaptureStart{CaptureIntent::Ask}},
  };
  CommandHost host;
  for (const auto& c : cases) {
    EXPECT_EQ(host.call("agent-card", "agent_card_followup_capture", c.args), kNullReply) << c.label;
    // Comparing the whole drained list rejects an extra command as well as a wrong one.
    EXPECT_EQ(drain(host), std::vector<RuntimeCommand>{c.posted}) << c.label;
  }
  EXPECT_EQ(host.call("agent-card", "agent_card_followup_capture", {{"start", true}, {"cancel", true}}),
            PageReplyValue(std::unexpected(std::string(
                "invalid args `intent` for command `agent_card_followup_capture`: command agent_card_followup_capture "
                "missing required key intent"))))
      << "the intent is decoded even when a cancel makes it unused";
  EXPECT_TRUE(drain(host).empty());
}

// The window is part of the case because some commands are accepted from several windows.
struct PostCase {
  std::string command;
  std::string window;
  Json args;
  RuntimeCommand posted;
};

// Blanks around a task id reach the runtime untouched, as in " hmd-task-1 ", and
// prepare_agent_insert takes even empty fields, where replace_selection refuses a blank id. The
// two notices post internal commands, the rest user commands.
TEST(CardCommands, EachCommandPostsItsVariantWithThePagesFieldsUnchanged) {
  const std::vector<PostCase> cases{
      {"resume_insert", "main", Json::object(), core::user::ResumeInsert{}},
      {"resume_insert", "capsule", Json::object(), core::user::ResumeInsert{}},
      {"resume_insert", "result-card", Json::object(), core::user::ResumeInsert{}},
      {"prepare_agent_insert",
       "agent-card",
       {{"taskId", " hmd-task-1 "}, {"text", "答案"}},
       core::user::PrepareAgentInsert{" hmd-task-1 ", "答案"}},
      {"prepare_agent_insert", "main", {{"taskId", ""}, {"text", ""}}, core::user::PrepareAgentInsert{"", ""}},
      {"replace_selection", "result-card", {{"taskId", "  task-7\t"}}, core::user::ReplaceSelection{"  task-7\t"}},
      {"dismiss_pending_insert", "result-card", Json::object(), core::user::DismissPendingInsert{}},
      {"notify_result_card_ready", "result-card", Json::object(), core::internal::ResultCardReady{}},
      {"notify_result_card_closed", "result-card", Json::object(), core::internal::ResultCardClosed{}},
  };
  CommandHost host;
  for (const auto& c : cases) {
    EXPECT_EQ(host.call(c.window, c.command, c.args), kNullReply) << c.command << " from " << c.window;
    const auto posted = drain(host);
    ASSERT_EQ(posted, std::vector<RuntimeCommand>{c.posted}) << c.command << " from " << c.window;
  }
}

// The window is checked before the content of the arguments: the same blank id gets the task_id
// text from result-card but the window text from main. Blank covers more than ASCII, as U+3000,
// the ideographic space, is refused too.
TEST(CardCommands, ABlankTaskIdToReplaceIsRefusedUnlessTheCallerIsRefusedFirst) {
  CommandHost host;
  for (const std::string blank : {"", "   ", "\t\n", "\u3000"}) {
    EXPECT_EQ(host.call("result-card", "replace_selection", {{"taskId", blank}}),
              PageReplyValue(std::unexpected(std::string("task_id is required"))));
    EXPECT_EQ(host.call("main", "replace_selection", {{"taskId", blank}}),
              PageReplyValue(std::unexpected(std::string("replace_selection must come from result-card webview"))));
  }
  EXPECT_TRUE(drain(host).empty());
}

// The args of each case are valid, so the window is the one thing that can cause the refusal.
struct RefusalCase {
  std::string command;
  Json args;
  std::string refusal;
};

// Window labels are compared whole and by case: a longer label, a shorter one, another case or a
// trailing space all count as another window.
TEST(CardCommands, CallsFromOtherWindowsAreRefusedWithTheirTextsAndPostNothing) {
  const std::vector<RefusalCase> result_card{
      {"replace_selection", {{"taskId", "task-1"}}, "replace_selection must come from result-card webview"},
      {"dismiss_pending_insert", Json::object(), "dismiss_pending_insert must come from result-card webview"},
      {"notify_result_card_ready", Json::object(), "result-card ready must come from result-card webview"},
      {"notify_result_card_closed", Json::object(), "result-card closed notice must come from result-card webview"},
  };
  const std::vector<RefusalCase> agent{
      {"prepare_agent_insert", {{"taskId", "t"}, {"text", "x"}}, "not allowed"},
      {"agent_card_followup_capture", {{"start", true}, {"intent", "speak"}}, "not allowed"},
  };
  CommandHost host;
  for (const auto& c : result_card) {
    for (const std::string window : {"main", "agent-card", "result-card-2", "Result-card", "result-car"}) {
      EXPECT_EQ(host.call(window, c.command, c.args), PageReplyValue(std::unexpected(c.refusal)))
          << c.command << " from " << window;
    }
  }
  // These two commands accept main besides agent-card, as other tests here show, so main is absent
  // from the refused labels while "Main" is among them.
  for (const auto& c : agent) {
    for (const std::string window : {"result-card", "capsule", "Main", "agent-card "}) {
      EXPECT_EQ(host.call(window, c.command, c.args), PageReplyValue(std::unexpected(c.refusal)))
          << c.command << " from " << window;
    }
  }
  // One drain after the loops covers every refused call at once, as a stray post would stay in the
  // queue.
  EXPECT_TRUE(drain(host).empty());
}

// Filling the queue to its capacity N makes the next post wait. Taking one command leaves N - 1,
// the waiting command goes in behind them, and the drain finds N again with DismissPendingInsert
// last.
TEST(CardCommands, AFullQueueHoldsTheReplyUntilTheRuntimeTakesACommand) {
  CommandHost host;
  for (std::size_t i = 0; i < core::kRuntimeQueueCapacity; ++i) {
    ASSERT_TRUE(host.services().runtime_tx.try_send(core::user::ResumeInsert{}).has_value());
  }
  // Started without waiting for the reply: host.call would block here, as nothing else takes from
  // the queue.
  auto reply = host.page("result-card").start_invoke("dismiss_pending_insert", Json::object());
  EXPECT_EQ(reply.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
      << "the command waits for room instead of failing";
  // The slot must be freed before reply.get(), which would otherwise never return.
  ASSERT_TRUE(host.runtime_queue().try_receive().has_value());
  EXPECT_EQ(reply.get(), kNullReply);
  const auto posted = drain(host);
  ASSERT_EQ(posted.size(), core::kRuntimeQueueCapacity);
  EXPECT_EQ(posted.back(), RuntimeCommand(core::user::DismissPendingInsert{}));
}

struct ClosedCase {
  std::string command;
  std::string window;
  Json args;
  std::string text;
};

// A closed queue is an error, unlike a full one, which makes the command wait. The texts name the
// variant; the follow-up capture is the exception and says RoleCapture, without Start. All windows
// and arguments are valid here, so no earlier check can answer first.
TEST(CardCommands, AfterTheRuntimeLoopEndedEachCommandNamesItsVariantAndTheClosedChannel) {
  const std::vector<ClosedCase> cases{
      {"resume_insert", "main", Json::object(), "发送 ResumeInsert 失败: channel closed"},
      {"prepare_agent_insert",
       "agent-card",
       {{"taskId", "t"}, {"text", "x"}},
       "发送 PrepareAgentInsert 失败: channel closed"},
      {"replace_selection", "result-card", {{"taskId", "t"}}, "发送 ReplaceSelection 失败: channel closed"},
      {"dismiss_pending_insert", "result-card", Json::object(), "发送 DismissPendingInsert 失败: channel closed"},
      {"notify_result_card_ready", "result-card", Json::object(), "发送 ResultCardReady 失败: channel closed"},
      {"notify_result_card_closed", "result-card", Json::object(), "发送 ResultCardClosed 失败: channel closed"},
      {"agent_card_followup_capture",
       "main",
       {{"start", true}, {"intent", "ask"}},
       "发送追问 RoleCapture 失败: channel closed"},
  };
  CommandHost host;
  // Closing stands in for the end of the runtime loop, and it comes before the calls so that each
  // of them meets a closed queue.
  host.runtime_queue().close();
  for (const auto& c : cases) {
    EXPECT_EQ(host.call(c.window, c.command, c.args), PageReplyValue(std::unexpected(c.text))) << c.command;
  }
}

}  // namespace
}  // namespace talvoro::testing
