#pragma once

// The result card and agent card, and the commands that post to the runtime.

#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/commands/command_call.hpp"
#include "core/runtime_vocabulary/runtime_command.hpp"
#include "framework/page_call.hpp"

namespace talvoro::app::commands {

// A follow-up capture's intent: exactly "speak" or "translate", compared untrimmed and case-sensitive;
// every other text asks.
core::CaptureIntent followup_capture_intent(std::string_view intent);

// What `agent_card_followup_capture` posts: a cancel when "cancel" is true (whatever else was sent),
// else a start with its intent when "start" is true, else a stop.
core::RuntimeCommand followup_capture_command(bool start, std::optional<bool> cancel, std::string_view intent);

boost::asio::awaitable<framework::PageReplyValue> agent_card_followup_capture(CommandCall call);
boost::asio::awaitable<framework::PageReplyValue> dismiss_pending_insert(CommandCall call);
boost::asio::awaitable<framework::PageReplyValue> notify_result_card_closed(CommandCall call);
boost::asio::awaitable<framework::PageReplyValue> notify_result_card_ready(CommandCall call);
boost::asio::awaitable<framework::PageReplyValue> prepare_agent_insert(CommandCall call);
boost::asio::awaitable<framework::PageReplyValue> replace_selection(CommandCall call);
boost::asio::awaitable<framework::PageReplyValue> resume_insert(CommandCall call);

}  // namespace talvoro::app::commands
