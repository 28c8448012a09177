/*
 * Declares the page commands on the user dictionary as coroutines that take their CommandCall by
 * value, so the call stays alive in the coroutine's frame while the dictionary work runs on the
 * blocking pool.
 */
#pragma once

// The user's own dictionary entries, and taking back learned ones.

#include <boost/asio/awaitable.hpp>

#include "app/commands/command_call.hpp"
#include "framework/page_call.hpp"

namespace talvoro::app::commands {

boost::asio::awaitable<framework::PageReplyValue> add_user_dictionary_entry(CommandCall call);
boost::asio::awaitable<framework::PageReplyValue> delete_user_dictionary_entry(CommandCall call);
boost::asio::awaitable<framework::PageReplyValue> list_user_dictionary_entries(CommandCall call);
boost::asio::awaitable<framework::PageReplyValue> set_user_dictionary_entry_enabled(CommandCall call);
// Replies with a boolean, not with an entry.
boost::asio::awaitable<framework::PageReplyValue> undo_auto_dict_entry(CommandCall call);
boost::asio::awaitable<framework::PageReplyValue> update_user_dictionary_entry(CommandCall call);

}  // namespace talvoro::app::commands
