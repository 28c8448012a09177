// Not built yet: each command answers "command not built yet: {name}" until its body lands here.

#include "app/commands/user_dictionary_commands.hpp"

namespace talvoro::app::commands {

boost::asio::awaitable<framework::PageReplyValue> add_user_dictionary_entry(CommandCall call) {
  co_return not_built_yet(call.name());
}

boost::asio::awaitable<framework::PageReplyValue> delete_user_dictionary_entry(CommandCall call) {
  co_return not_built_yet(call.name());
}

boost::asio::awaitable<framework::PageReplyValue> list_user_dictionary_entries(CommandCall call) {
  co_return not_built_yet(call.name());
}

boost::asio::awaitable<framework::PageReplyValue> set_user_dictionary_entry_enabled(CommandCall call) {
  co_return not_built_yet(call.name());
}

boost::asio::awaitable<framework::PageReplyValue> undo_auto_dict_entry(CommandCall call) {
  co_return not_built_yet(call.name());
}

boost::asio::awaitable<framework::PageReplyValue> update_user_dictionary_entry(CommandCall call) {
  co_return not_built_yet(call.name());
}

}  // namespace talvoro::app::commands
