#pragma once

// The state snapshot of the dictation runtime, for the pages.

#include <boost/asio/awaitable.hpp>

#include "app/commands/command_call.hpp"
#include "framework/page_call.hpp"

namespace talvoro::app::commands {

boost::asio::awaitable<framework::PageReplyValue> get_app_status(CommandCall call);

}  // namespace talvoro::app::commands
