#pragma once

// The runtime's consumer of its command queue: takes one command, logs its label, awaits its handler
// to the end, then takes the next. So commands are handled strictly one at a time in queue order,
// and a handler's failure is logged and never ends the loop. Returns once every sender is gone, or when
// its task is aborted: the abort reaches the handler's current wait or the wait for the next command.

#include <functional>

#include <boost/asio/awaitable.hpp>

#include "core/runtime_vocabulary/command_queue.hpp"

namespace talvoro::app {

using CommandHandler = std::function<boost::asio::awaitable<void>(core::RuntimeCommand)>;

boost::asio::awaitable<void> consume_commands(core::RuntimeCommandReceiver& receiver, const CommandHandler& handle);

}  // namespace talvoro::app
