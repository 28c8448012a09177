#pragma once

// Secrets in the keychain: free-form credentials under the page's own key, and authorisation values
// per service region and name, stored in pieces. Every keychain access holds the application's one
// keychain lock across its blocking job; no value is ever logged or echoed, only `get_auth_value`
// hands one back.

#include <expected>
#include <string>
#include <string_view>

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

// "auth_{region}_{name}"; the region must be "intl" or "cn", the name 1 to 200 of [A-Za-z0-9._-].
std::expected<std::string, std::string> auth_value_key_name(std::string_view region, std::string_view name);

}  // namespace talvoro::app::commands
