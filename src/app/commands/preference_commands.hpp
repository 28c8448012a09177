#pragma once

// Changing preferences: the generic update (main only), the dedicated setters, and the provider settings.

#include <boost/asio/awaitable.hpp>

#include "app/commands/command_call.hpp"
#include "framework/page_call.hpp"

namespace talvoro::app::commands {

framework::PageReplyValue open_provider_settings(CommandCall& call);
boost::asio::awaitable<framework::PageReplyValue> set_microphone_device(CommandCall call);
boost::asio::awaitable<framework::PageReplyValue> set_translation_preferences(CommandCall call);
boost::asio::awaitable<framework::PageReplyValue> switch_windows_keyboard_scheme(CommandCall call);
boost::asio::awaitable<framework::PageReplyValue> update_preference(CommandCall call);

}  // namespace talvoro::app::commands
