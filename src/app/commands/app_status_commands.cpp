/*
 * Answers the pages with the read model's current state as JSON; a failed read becomes an error
 * text carrying its cause.
 */
#include "app/commands/app_status_commands.hpp"

#include <fmt/format.h>

#include "app/read_model/app_services.hpp"

namespace talvoro::app::commands {

boost::asio::awaitable<framework::PageReplyValue> get_app_status(CommandCall call) {
  auto model = call.services().read_model->read();
  if (!model) {
    co_return std::unexpected(fmt::format("读取状态失败: {}", model.error()));
  }
  co_return to_json(**model);
}

}  // namespace talvoro::app::commands
