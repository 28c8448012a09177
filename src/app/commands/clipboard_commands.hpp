#pragma once

// The pages' clipboard commands, over the general pasteboard the injector pastes through.

#include <boost/asio/awaitable.hpp>

#include "app/commands/command_call.hpp"
#include "framework/page_call.hpp"

namespace talvoro::app::commands {

// Puts the text on the pasteboard as its only content.
boost::asio::awaitable<framework::PageReplyValue> copy_text_to_clipboard(CommandCall call);
// On this platform the page's own clipboard commands neither write nor read; copying goes through
// `copy_text_to_clipboard`.
boost::asio::awaitable<framework::PageReplyValue> read_clipboard_text(CommandCall call);
boost::asio::awaitable<framework::PageReplyValue> write_clipboard_text(CommandCall call);

}  // namespace talvoro::app::commands
