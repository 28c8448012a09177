// Not built yet: each command answers "command not built yet: {name}" until its body lands here.

#include "app/commands/wechat_auth_commands.hpp"

namespace talvoro::app::commands {

framework::PageReplyValue close_wechat_auth_window(CommandCall& call) {
  return not_built_yet(call.name());
}

boost::asio::awaitable<framework::PageReplyValue> open_wechat_auth_window(CommandCall call) {
  co_return not_built_yet(call.name());
}

boost::asio::awaitable<framework::PageReplyValue> position_wechat_auth_window(CommandCall call) {
  co_return not_built_yet(call.name());
}

}  // namespace talvoro::app::commands
