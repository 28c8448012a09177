#include "app/runtime/delayed_command.hpp"

namespace talvoro::app {
namespace {

// A coroutine function rather than a lambda, so that its arguments live in its own frame.
boost::asio::awaitable<void> post_after(common::Timers& timers, core::RuntimeCommandSender sender,
                                        std::chrono::milliseconds delay, core::RuntimeCommand command) {
  co_await timers.sleep_for(delay);
  (void)co_await sender.send(std::move(command));
}

}  // namespace

common::JoinHandle<void> spawn_delayed_command(common::AsyncRuntime& async_runtime, common::Timers& timers,
                                               core::RuntimeCommandSender sender, std::chrono::milliseconds delay,
                                               core::RuntimeCommand command) {
  return async_runtime.spawn(post_after(timers, std::move(sender), delay, std::move(command)));
}

}  // namespace talvoro::app
