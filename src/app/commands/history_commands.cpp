// Not built yet: each command answers "command not built yet: {name}" until its body lands here.

#include "app/commands/history_commands.hpp"

namespace talvoro::app::commands {

boost::asio::awaitable<framework::PageReplyValue> clear_history_text(CommandCall call) {
  co_return not_built_yet(call.name());
}

framework::PageReplyValue clear_recent_text_results(CommandCall& call) {
  return not_built_yet(call.name());
}

boost::asio::awaitable<framework::PageReplyValue> delete_all_history_records(CommandCall call) {
  co_return not_built_yet(call.name());
}

boost::asio::awaitable<framework::PageReplyValue> delete_history_record(CommandCall call) {
  co_return not_built_yet(call.name());
}

framework::PageReplyValue delete_recent_text_result(CommandCall& call) {
  return not_built_yet(call.name());
}

boost::asio::awaitable<framework::PageReplyValue> get_debug_traces(CommandCall call) {
  co_return not_built_yet(call.name());
}

boost::asio::awaitable<framework::PageReplyValue> get_history_text(CommandCall call) {
  co_return not_built_yet(call.name());
}

boost::asio::awaitable<framework::PageReplyValue> get_recent_history(CommandCall call) {
  co_return not_built_yet(call.name());
}

framework::PageReplyValue get_recent_text_result(CommandCall& call) {
  return not_built_yet(call.name());
}

framework::PageReplyValue list_recent_text_results(CommandCall& call) {
  return not_built_yet(call.name());
}

}  // namespace talvoro::app::commands
