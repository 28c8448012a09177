#include "app/runtime/command_loop.hpp"

#include <exception>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "common/async_runtime/join_handle.hpp"
#include "common/log.hpp"

namespace talvoro::app {

boost::asio::awaitable<void> consume_commands(core::RuntimeCommandReceiver& receiver, const CommandHandler& handle) {
  while (true) {
    std::optional<core::RuntimeCommand> command;
    bool stopped = false;
    try {
      command = co_await receiver.receive();
    } catch (const boost::system::system_error& error) {
      if (error.code() != boost::asio::error::operation_aborted) {
        throw;
      }
      stopped = true;
    }
    if (stopped) {
      common::log::write("[runtime] command loop stopped");
      co_return;
    }
    if (!command) {
      common::log::write("[runtime] command channel closed");
      co_return;
    }
    common::log::write("[runtime] received command: {}", core::label(*command));
    try {
      co_await handle(std::move(*command));
    } catch (...) {
      common::log::write("[runtime] command handler failed: {}",
                         common::describe_task_failure(std::current_exception()).text);
    }
  }
}

}  // namespace talvoro::app
