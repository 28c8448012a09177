#pragma once

// Help-me-do tasks (help_me_do_commands.cpp) and the agent page's side of them (agent_page_commands.cpp:
// the agent input, the agent's result and the agent proxy's base address).

#include "app/commands/command_call.hpp"
#include "framework/page_call.hpp"

namespace talvoro::app::commands {

framework::PageReplyValue cancel_help_me_do_task(CommandCall& call);
framework::PageReplyValue clear_completed_help_me_do_tasks(CommandCall& call);
framework::PageReplyValue clear_help_me_do_task(CommandCall& call);
framework::PageReplyValue get_agent_proxy_base_url(CommandCall& call);
framework::PageReplyValue get_help_me_do_agent_input(CommandCall& call);
framework::PageReplyValue get_help_me_do_retry_info(CommandCall& call);
framework::PageReplyValue list_help_me_do_tasks(CommandCall& call);
framework::PageReplyValue mark_help_me_do_task_read(CommandCall& call);
framework::PageReplyValue report_help_me_do_agent_result(CommandCall& call);

}  // namespace talvoro::app::commands
