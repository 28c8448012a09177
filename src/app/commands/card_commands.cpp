// The result card, the agent card and the main window hand one command to the runtime and learn only
// whether it is in the runtime's queue; the runtime answers through events, if at all. The send waits
// for room (a page command is never dropped, unlike a trigger key's) and fails only once the runtime's
// receiving side is gone.

#include "app/commands/card_commands.hpp"

#include <string>

#include <fmt/format.h>

#include "app/read_model/app_services.hpp"
#include "common/json.hpp"
#include "common/utf8.hpp"

namespace talvoro::app::commands {
namespace {

using common::json::Json;

// `failure_template` holds one "{}" for the queue's own error text. Callers name the command before
// awaiting this: g++ 12 destroys a temporary inside a co_await expression twice.
boost::asio::awaitable<framework::PageReplyValue> post(const CommandCall& call, core::RuntimeCommand command,
                                                       std::string_view failure_template) {
  auto sent = co_await call.services().runtime_tx.send(std::move(command));
  if (!sent) {
    co_return std::unexpected(fmt::format(fmt::runtime(failure_template), sent.error()));
  }
  co_return Json(nullptr);
}

// "发送 {variant} 失败: {}", the variant named as the runtime names it.
boost::asio::awaitable<framework::PageReplyValue> post(const CommandCall& call, core::RuntimeCommand command) {
  const std::string failure_template = fmt::format("发送 {} 失败: {{}}", core::variant_name(command));
  co_return co_await post(call, std::move(command), failure_template);
}

}  // namespace

core::CaptureIntent followup_capture_intent(std::string_view intent) {
  if (intent == "speak") {
    return core::CaptureIntent::Speak;
  }
  if (intent == "translate") {
    return core::CaptureIntent::Translate;
  }
  return core::CaptureIntent::Ask;
}

core::RuntimeCommand followup_capture_command(bool start, std::optional<bool> cancel, std::string_view intent) {
  if (cancel.value_or(false)) {
    return core::user::RoleCaptureCancel{};
  }
  if (start) {
    return core::user::RoleCaptureStart{followup_capture_intent(intent)};
  }
  return core::user::RoleCaptureStop{};
}

boost::asio::awaitable<framework::PageReplyValue> agent_card_followup_capture(CommandCall call) {
  core::RuntimeCommand command =
      followup_capture_command(call.boolean("start"), call.optional_boolean("cancel"), call.text("intent"));
  co_return co_await post(call, std::move(command), "发送追问 RoleCapture 失败: {}");
}

boost::asio::awaitable<framework::PageReplyValue> dismiss_pending_insert(CommandCall call) {
  core::RuntimeCommand command = core::user::DismissPendingInsert{};
  co_return co_await post(call, std::move(command));
}

boost::asio::awaitable<framework::PageReplyValue> notify_result_card_closed(CommandCall call) {
  core::RuntimeCommand command = core::internal::ResultCardClosed{};
  co_return co_await post(call, std::move(command));
}

boost::asio::awaitable<framework::PageReplyValue> notify_result_card_ready(CommandCall call) {
  core::RuntimeCommand command = core::internal::ResultCardReady{};
  co_return co_await post(call, std::move(command));
}

// The runtime ignores a task id it does not know and a blank text, so neither is checked here.
boost::asio::awaitable<framework::PageReplyValue> prepare_agent_insert(CommandCall call) {
  core::RuntimeCommand command = core::user::PrepareAgentInsert{call.text("taskId"), call.text("text")};
  co_return co_await post(call, std::move(command));
}

// The id is checked trimmed but posted exactly as the page sent it.
boost::asio::awaitable<framework::PageReplyValue> replace_selection(CommandCall call) {
  const std::string& task_id = call.text("taskId");
  if (common::utf8::trim(task_id).empty()) {
    co_return std::unexpected(std::string("task_id is required"));
  }
  core::RuntimeCommand command = core::user::ReplaceSelection{task_id};
  co_return co_await post(call, std::move(command));
}

boost::asio::awaitable<framework::PageReplyValue> resume_insert(CommandCall call) {
  core::RuntimeCommand command = core::user::ResumeInsert{};
  co_return co_await post(call, std::move(command));
}

}  // namespace talvoro::app::commands
