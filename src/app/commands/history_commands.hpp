/*
 * Declares page commands in two shapes. The coroutines take their CommandCall by value, so the
 * call lives in the coroutine's own frame across suspensions; the plain functions borrow it and
 * have their answer ready on return. Keep that split: a coroutine holding a reference could
 * outlive the call it refers to.
 */
#pragma once

// History, timing traces and the recent text results.

#include <boost/asio/awaitable.hpp>

#include "app/commands/command_call.hpp"
#include "framework/page_call.hpp"

namespace talvoro::app::commands {

boost::asio::awaitable<framework::PageReplyValue> clear_history_text(CommandCall call);
framework::PageReplyValue clear_recent_text_results(CommandCall& call);
boost::asio::awaitable<framework::PageReplyValue> delete_all_history_records(CommandCall call);
boost::asio::awaitable<framework::PageReplyValue> delete_history_record(CommandCall call);
framework::PageReplyValue delete_recent_text_result(CommandCall& call);
boost::asio::awaitable<framework::PageReplyValue> get_debug_traces(CommandCall call);
boost::asio::awaitable<framework::PageReplyValue> get_history_text(CommandCall call);
boost::asio::awaitable<framework::PageReplyValue> get_recent_history(CommandCall call);
framework::PageReplyValue get_recent_text_result(CommandCall& call);
framework::PageReplyValue list_recent_text_results(CommandCall& call);

}  // namespace talvoro::app::commands
