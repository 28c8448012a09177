#include "app/runtime/command_loop.hpp"

#include <exception>

#include "common/async_runtime/join_handle.hpp"
#include "common/log.hpp"

namespace talvoro::app {

boost::asio::awaitable<void> consume_commands(core::RuntimeCommandReceiver& receiver, const CommandHandler& handle) {
  while (true) {
    std::optional<core::RuntimeCommand> command = co_await receiver.receive();
    if (!command) {
      common::log::write("[runtime] command channel closed");
      co_return;
    }
    common::log::write("[runtime] received command: {}", core::label(*command));
    try {
      co_await handle(std::move(*command));
    } catch (...) {
      common::log::write("[runtime] command handler failed: {}",
                         common::describe_task_failure(std::current_exception()));
    }
  }
}

}  // namespace talvoro::app
