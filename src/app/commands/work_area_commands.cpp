// Not built yet: each command answers "command not built yet: {name}" until its body lands here.

#include "app/commands/work_area_commands.hpp"

namespace talvoro::app::commands {

boost::asio::awaitable<framework::PageReplyValue> activate_self_for_card(CommandCall call) {
  co_return not_built_yet(call.name());
}

boost::asio::awaitable<framework::PageReplyValue> get_floating_work_area(CommandCall call) {
  co_return not_built_yet(call.name());
}

boost::asio::awaitable<framework::PageReplyValue> yield_activation_after_card_hide(CommandCall call) {
  co_return not_built_yet(call.name());
}

}  // namespace talvoro::app::commands
