#pragma once

// Picked and dropped files the pages may read back.

#include <boost/asio/awaitable.hpp>

#include "app/commands/command_call.hpp"
#include "framework/page_call.hpp"

namespace talvoro::app::commands {

boost::asio::awaitable<framework::PageReplyValue> pick_files(CommandCall call);
boost::asio::awaitable<framework::PageReplyValue> read_context_files(CommandCall call);

}  // namespace talvoro::app::commands
