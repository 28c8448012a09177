// Not built yet: each command answers "command not built yet: {name}" until its body lands here.

#include "app/commands/credential_commands.hpp"

namespace talvoro::app::commands {

boost::asio::awaitable<framework::PageReplyValue> delete_credential(CommandCall call) {
  co_return not_built_yet(call.name());
}

boost::asio::awaitable<framework::PageReplyValue> get_auth_value(CommandCall call) {
  co_return not_built_yet(call.name());
}

boost::asio::awaitable<framework::PageReplyValue> has_auth_value(CommandCall call) {
  co_return not_built_yet(call.name());
}

boost::asio::awaitable<framework::PageReplyValue> has_credential(CommandCall call) {
  co_return not_built_yet(call.name());
}

boost::asio::awaitable<framework::PageReplyValue> remove_auth_value(CommandCall call) {
  co_return not_built_yet(call.name());
}

boost::asio::awaitable<framework::PageReplyValue> store_auth_value(CommandCall call) {
  co_return not_built_yet(call.name());
}

boost::asio::awaitable<framework::PageReplyValue> store_credential(CommandCall call) {
  co_return not_built_yet(call.name());
}

}  // namespace talvoro::app::commands
