#include "app/commands/dialog_wait.hpp"

#include <utility>

#include "common/async_runtime/join_handle.hpp"

namespace talvoro::app::commands {

boost::asio::awaitable<std::expected<framework::DialogAnswer, std::string>> ask_dialog(
    std::weak_ptr<framework::Dialogs> plugin, framework::DialogRequest request) {
  // The answer finishes the state from whichever thread gives it; the join resumes this coroutine on
  // its own executor.
  auto answered = std::make_shared<common::join_detail::TaskState<framework::DialogAnswer>>();
  {
    const auto dialogs = plugin.lock();
    if (!dialogs) {
      co_return std::unexpected(std::string("the dialog plugin is gone"));
    }
    dialogs->ask(std::move(request), [answered](const framework::DialogAnswer& given) { answered->finish(given); });
  }
  const common::JoinHandle<framework::DialogAnswer> answer(std::move(answered));
  common::TaskOutcome<framework::DialogAnswer> given = co_await answer.join();
  if (!given) {
    co_return std::unexpected(std::move(given.error().text));
  }
  co_return std::move(*given);
}

}  // namespace talvoro::app::commands
