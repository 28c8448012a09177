#include "app/commands/clipboard_commands.hpp"

#include "app/commands/blocking_job.hpp"
#include "app/commands/registered_service.hpp"
#include "common/json.hpp"

namespace talvoro::app::commands {

using common::json::Json;

boost::asio::awaitable<framework::PageReplyValue> copy_text_to_clipboard(CommandCall call) {
  auto clipboard = registered_service(call, &AppServices::clipboard);
  if (!clipboard) {
    co_return std::unexpected(std::move(clipboard.error()));
  }
  auto write = [clipboard = std::move(*clipboard), text = call.text("text")]() -> std::expected<Json, std::string> {
    if (!clipboard->write_text(text)) {
      return std::unexpected(std::string("剪贴板写入失败"));
    }
    return Json(nullptr);
  };
  co_return co_await run_blocking_job(call.blocking_pool(), std::move(write), "执行失败");
}

boost::asio::awaitable<framework::PageReplyValue> write_clipboard_text(CommandCall call) {
  auto refuse = []() -> std::expected<Json, std::string> {
    return std::unexpected(std::string("clipboard not supported on this platform"));
  };
  co_return co_await run_blocking_job(call.blocking_pool(), std::move(refuse), "write_clipboard_text join failed");
}

boost::asio::awaitable<framework::PageReplyValue> read_clipboard_text(CommandCall call) {
  auto read = [] { return Json(nullptr); };
  co_return co_await run_blocking_job(call.blocking_pool(), std::move(read), "read_clipboard_text join failed");
}

}  // namespace talvoro::app::commands
