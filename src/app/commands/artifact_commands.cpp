// Not built yet: each command answers "command not built yet: {name}" until its body lands here.

#include "app/commands/artifact_commands.hpp"

namespace talvoro::app::commands {

framework::PageReplyValue open_agent_artifact(CommandCall& call) {
  return not_built_yet(call.name());
}

framework::PageReplyValue reveal_agent_artifact(CommandCall& call) {
  return not_built_yet(call.name());
}

boost::asio::awaitable<framework::PageReplyValue> save_agent_artifact(CommandCall call) {
  co_return not_built_yet(call.name());
}

}  // namespace talvoro::app::commands
