/*
 * Declares page commands as coroutines that take the call by value, so each coroutine frame keeps
 * its own call object across its suspensions.
 */
#pragma once

// The floating work area and card activation.

#include <boost/asio/awaitable.hpp>

#include "app/commands/command_call.hpp"
#include "framework/page_call.hpp"

namespace talvoro::app::commands {

boost::asio::awaitable<framework::PageReplyValue> activate_self_for_card(CommandCall call);
boost::asio::awaitable<framework::PageReplyValue> get_floating_work_area(CommandCall call);
boost::asio::awaitable<framework::PageReplyValue> yield_activation_after_card_hide(CommandCall call);

}  // namespace talvoro::app::commands
