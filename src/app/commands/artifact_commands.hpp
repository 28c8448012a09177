#pragma once

// Agent artifacts: opening, revealing and saving them.

#include <boost/asio/awaitable.hpp>

#include "app/commands/command_call.hpp"
#include "framework/page_call.hpp"

namespace talvoro::app::commands {

framework::PageReplyValue open_agent_artifact(CommandCall& call);
framework::PageReplyValue reveal_agent_artifact(CommandCall& call);
boost::asio::awaitable<framework::PageReplyValue> save_agent_artifact(CommandCall call);

}  // namespace talvoro::app::commands
