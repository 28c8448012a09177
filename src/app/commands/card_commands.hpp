#pragma once

// The result card and agent card, and the commands that post to the runtime.

#include <boost/asio/awaitable.hpp>

#include "app/commands/command_call.hpp"
#include "framework/page_call.hpp"

namespace talvoro::app::commands {

boost::asio::awaitable<framework::PageReplyValue> agent_card_followup_capture(CommandCall call);
boost::asio::awaitable<framework::PageReplyValue> dismiss_pending_insert(CommandCall call);
boost::asio::awaitable<framework::PageReplyValue> notify_result_card_closed(CommandCall call);
boost::asio::awaitable<framework::PageReplyValue> notify_result_card_ready(CommandCall call);
boost::asio::awaitable<framework::PageReplyValue> prepare_agent_insert(CommandCall call);
boost::asio::awaitable<framework::PageReplyValue> replace_selection(CommandCall call);
boost::asio::awaitable<framework::PageReplyValue> resume_insert(CommandCall call);

}  // namespace talvoro::app::commands
