/*
 * Copies text to the clipboard through the registered service, as a job on the blocking pool. The
 * other two commands give fixed replies.
 */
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
  // The job owns both the service pointer and the text. Its explicit return type lets it answer
  // with an error or a null reply; run_blocking_job passes that error on as is and adds its prefix
  // only when the job throws.
  auto write = [clipboard = std::move(*clipboard), text = call.text("text")]() -> std::expected<Json, std::string> {
    if (!clipboard->write_text(text)) {
      return std::unexpected(std::string("剪贴板写入失败"));
    }
    return Json(nullptr);
  };
  co_return co_await run_blocking_job(call.blocking_pool(), std::move(write), "执行失败");
}

// These two touch no clipboard, so they answer at once rather than through the blocking pool.
boost::asio::awaitable<framework::PageReplyValue> write_clipboard_text(CommandCall /*call*/) {
  co_return std::unexpected(std::string("clipboard not supported on this platform"));
}

// Null is a successful reply here, unlike the error from the write command above.
boost::asio::awaitable<framework::PageReplyValue> read_clipboard_text(CommandCall /*call*/) {
  co_return Json(nullptr);
}

}  // namespace talvoro::app::commands
