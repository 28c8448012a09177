// Not built yet: each command answers "command not built yet: {name}" until its body lands here.

#include "app/commands/audio_device_commands.hpp"

namespace talvoro::app::commands {

boost::asio::awaitable<framework::PageReplyValue> get_audio_device_info(CommandCall call) {
  co_return not_built_yet(call.name());
}

boost::asio::awaitable<framework::PageReplyValue> list_audio_input_devices(CommandCall call) {
  co_return not_built_yet(call.name());
}

boost::asio::awaitable<framework::PageReplyValue> start_microphone_level_probe(CommandCall call) {
  co_return not_built_yet(call.name());
}

boost::asio::awaitable<framework::PageReplyValue> stop_microphone_level_probe(CommandCall call) {
  co_return not_built_yet(call.name());
}

}  // namespace talvoro::app::commands
