#pragma once

// The WeChat sign-in window.

#include <boost/asio/awaitable.hpp>

#include "app/commands/command_call.hpp"
#include "framework/page_call.hpp"

namespace talvoro::app::commands {

framework::PageReplyValue close_wechat_auth_window(CommandCall& call);
boost::asio::awaitable<framework::PageReplyValue> open_wechat_auth_window(CommandCall call);
boost::asio::awaitable<framework::PageReplyValue> position_wechat_auth_window(CommandCall call);

}  // namespace talvoro::app::commands
