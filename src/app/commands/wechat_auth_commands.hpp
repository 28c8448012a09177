#pragma once

// The WeChat sign-in window: a frameless child window of "main" labelled "wechat-auth" that shows
// WeChat's own QR-code page over a rectangle the main page reserved. The window shows a remote page, so
// it gets no command bridge: the framework treats its pages as remote, and the dispatcher refuses
// every command from it.

#include <chrono>
#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/commands/command_call.hpp"
#include "app/commands/wechat_auth_url.hpp"
#include "common/async_runtime/timers.hpp"
#include "framework/app_handle.hpp"
#include "framework/page_call.hpp"

namespace talvoro::app::commands {

inline constexpr std::string_view kWechatAuthLabel = "wechat-auth";
inline constexpr std::chrono::milliseconds kWechatAuthJobLimit{8000};

framework::PageReplyValue close_wechat_auth_window(CommandCall& call);
boost::asio::awaitable<framework::PageReplyValue> open_wechat_auth_window(CommandCall call);
boost::asio::awaitable<framework::PageReplyValue> position_wechat_auth_window(CommandCall call);

// The two commands with the wait for their main-thread job given.
boost::asio::awaitable<framework::PageReplyValue> open_wechat_auth_window_within(CommandCall call,
                                                                                std::chrono::milliseconds limit,
                                                                                common::Timers& timers);
boost::asio::awaitable<framework::PageReplyValue> position_wechat_auth_window_within(
    CommandCall call, std::chrono::milliseconds limit, common::Timers& timers);

// On the main thread.
std::expected<bool, std::string> open_wechat_auth_window_on_current_thread(const framework::AppHandle& app,
                                                                           const std::string& address,
                                                                           const AuthRect& rect);
std::expected<bool, std::string> position_wechat_auth_window_on_current_thread(const framework::AppHandle& app,
                                                                               const AuthRect& rect);

}  // namespace talvoro::app::commands
