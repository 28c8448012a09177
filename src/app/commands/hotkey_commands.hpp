#pragma once

// Recording new global shortcuts: suspend, commit (live first, stored second, rolled back on failure), resume.

#include <boost/asio/awaitable.hpp>

#include "app/commands/command_call.hpp"
#include "framework/page_call.hpp"

namespace talvoro::app::commands {

boost::asio::awaitable<framework::PageReplyValue> commit_hotkey_binding(CommandCall call);
boost::asio::awaitable<framework::PageReplyValue> commit_hotkey_main(CommandCall call);
boost::asio::awaitable<framework::PageReplyValue> resume_hotkeys(CommandCall call);
boost::asio::awaitable<framework::PageReplyValue> suspend_hotkeys(CommandCall call);

}  // namespace talvoro::app::commands
