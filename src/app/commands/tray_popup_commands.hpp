/*
 * Declares the synchronous commands behind the tray popup and the main window's side of it: an
 * action queued by tray_popup_request_main_action waits until consume_pending_main_window_action
 * collects it, which empties the slot.
 */
#pragma once

// The tray popup and the pending main-window action.

#include "app/commands/command_call.hpp"
#include "framework/page_call.hpp"

namespace talvoro::app::commands {

framework::PageReplyValue consume_pending_main_window_action(CommandCall& call);
framework::PageReplyValue hide_tray_popup(CommandCall& call);
framework::PageReplyValue restore_main_window_from_main(CommandCall& call);
framework::PageReplyValue tray_popup_open_main(CommandCall& call);
framework::PageReplyValue tray_popup_quit(CommandCall& call);
framework::PageReplyValue tray_popup_ready(CommandCall& call);
framework::PageReplyValue tray_popup_request_main_action(CommandCall& call);
framework::PageReplyValue tray_popup_show_ready(CommandCall& call);

}  // namespace talvoro::app::commands
