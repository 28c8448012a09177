// Not built yet: each command answers "command not built yet: {name}" until its body lands here.

#include "app/commands/preference_commands.hpp"

namespace talvoro::app::commands {

framework::PageReplyValue open_provider_settings(CommandCall& call) {
  return not_built_yet(call.name());
}

boost::asio::awaitable<framework::PageReplyValue> set_microphone_device(CommandCall call) {
  co_return not_built_yet(call.name());
}

boost::asio::awaitable<framework::PageReplyValue> set_translation_preferences(CommandCall call) {
  co_return not_built_yet(call.name());
}

boost::asio::awaitable<framework::PageReplyValue> switch_windows_keyboard_scheme(CommandCall call) {
  co_return not_built_yet(call.name());
}

boost::asio::awaitable<framework::PageReplyValue> update_preference(CommandCall call) {
  co_return not_built_yet(call.name());
}

}  // namespace talvoro::app::commands
