#include "app/commands/dialog_wait.hpp"

#include <optional>
#include <utility>

#include "common/async_runtime/join_handle.hpp"
#include "common/channel.hpp"

namespace talvoro::app::commands {

boost::asio::awaitable<std::expected<framework::DialogAnswer, std::string>> ask_dialog(
    std::weak_ptr<framework::Dialogs> plugin, framework::DialogRequest request) {
  // A one-shot reply: the answer is sent from whichever thread gives it and the receive resumes this
  // coroutine on its own executor. A callback dropped unanswered drops the sender, which ends the wait.
  auto [sender, receiver] = common::make_channel<framework::DialogAnswer>(1);
  {
    const auto dialogs = plugin.lock();
    // The dialog cannot be asked: the wait fails as a job dropped before it started.
    if (!dialogs) {
      co_return std::unexpected(std::string(common::kTaskAbortedText));
    }
    // Named: g++ 12 destroys a temporary inside a co_await expression twice.
    framework::Dialogs::Callback answered = [sender = std::move(sender)](const framework::DialogAnswer& given) {
      (void)sender.try_send(given);
    };
    dialogs->ask(std::move(request), std::move(answered));
  }
  std::optional<framework::DialogAnswer> given = co_await receiver.receive();
  // A dialog that can never be answered counts as cancelled, as the plugin answers those at shutdown.
  if (!given) {
    co_return framework::DialogAnswer{};
  }
  co_return std::move(*given);
}

}  // namespace talvoro::app::commands
