#include "app/commands/restart_commands.hpp"

namespace talvoro::app::commands {

// Cleans nothing up and answers nothing: the framework ends the process and starts it again.
framework::PageReplyValue restart_app(CommandCall& call) {
  call.app().restart();
  return common::json::Json(nullptr);
}

}  // namespace talvoro::app::commands
