// Not built yet: each command answers "command not built yet: {name}" until its body lands here.

#include "app/commands/hotkey_commands.hpp"

namespace talvoro::app::commands {

boost::asio::awaitable<framework::PageReplyValue> commit_hotkey_binding(CommandCall call) {
  co_return not_built_yet(call.name());
}

boost::asio::awaitable<framework::PageReplyValue> commit_hotkey_main(CommandCall call) {
  co_return not_built_yet(call.name());
}

boost::asio::awaitable<framework::PageReplyValue> resume_hotkeys(CommandCall call) {
  co_return not_built_yet(call.name());
}

boost::asio::awaitable<framework::PageReplyValue> suspend_hotkeys(CommandCall call) {
  co_return not_built_yet(call.name());
}

}  // namespace talvoro::app::commands
