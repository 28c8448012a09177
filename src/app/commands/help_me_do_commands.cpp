// Not built yet: each command answers "command not built yet: {name}" until its body lands here.

#include "app/commands/help_me_do_commands.hpp"

namespace talvoro::app::commands {

framework::PageReplyValue cancel_help_me_do_task(CommandCall& call) {
  return not_built_yet(call.name());
}

framework::PageReplyValue clear_completed_help_me_do_tasks(CommandCall& call) {
  return not_built_yet(call.name());
}

framework::PageReplyValue clear_help_me_do_task(CommandCall& call) {
  return not_built_yet(call.name());
}

framework::PageReplyValue get_agent_proxy_base_url(CommandCall& call) {
  return not_built_yet(call.name());
}

framework::PageReplyValue get_help_me_do_agent_input(CommandCall& call) {
  return not_built_yet(call.name());
}

framework::PageReplyValue get_help_me_do_retry_info(CommandCall& call) {
  return not_built_yet(call.name());
}

framework::PageReplyValue list_help_me_do_tasks(CommandCall& call) {
  return not_built_yet(call.name());
}

framework::PageReplyValue mark_help_me_do_task_read(CommandCall& call) {
  return not_built_yet(call.name());
}

framework::PageReplyValue report_help_me_do_agent_result(CommandCall& call) {
  return not_built_yet(call.name());
}

}  // namespace talvoro::app::commands
