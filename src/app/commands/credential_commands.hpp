#pragma once

// Secrets in the keychain: free-form credentials and chunked authorisation values per region and name.

#include <boost/asio/awaitable.hpp>

#include "app/commands/command_call.hpp"
#include "framework/page_call.hpp"

namespace talvoro::app::commands {

boost::asio::awaitable<framework::PageReplyValue> delete_credential(CommandCall call);
boost::asio::awaitable<framework::PageReplyValue> get_auth_value(CommandCall call);
boost::asio::awaitable<framework::PageReplyValue> has_auth_value(CommandCall call);
boost::asio::awaitable<framework::PageReplyValue> has_credential(CommandCall call);
boost::asio::awaitable<framework::PageReplyValue> remove_auth_value(CommandCall call);
boost::asio::awaitable<framework::PageReplyValue> store_auth_value(CommandCall call);
boost::asio::awaitable<framework::PageReplyValue> store_credential(CommandCall call);

}  // namespace talvoro::app::commands
