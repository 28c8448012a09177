#pragma once

// Restarting the application at the page's request.

#include "app/commands/command_call.hpp"
#include "framework/page_call.hpp"

namespace talvoro::app::commands {

framework::PageReplyValue restart_app(CommandCall& call);

}  // namespace talvoro::app::commands
