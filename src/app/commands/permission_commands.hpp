#pragma once

// Permissions and the login item.

#include <boost/asio/awaitable.hpp>

#include "app/commands/command_call.hpp"
#include "framework/page_call.hpp"

namespace talvoro::app::commands {

// Input monitoring is granted now, but the running key tap does not have it yet: it was not granted at
// launch, or the tap could run with full rights (accessibility trusted) and does not.
bool input_monitoring_needs_restart(bool granted_now, bool granted_at_launch, bool accessibility,
                                    bool keyboard_trigger_running);

boost::asio::awaitable<framework::PageReplyValue> check_macos_permissions(CommandCall call);
boost::asio::awaitable<framework::PageReplyValue> get_autostart_enabled(CommandCall call);
boost::asio::awaitable<framework::PageReplyValue> request_macos_permission(CommandCall call);
boost::asio::awaitable<framework::PageReplyValue> set_autostart_enabled(CommandCall call);

}  // namespace talvoro::app::commands
