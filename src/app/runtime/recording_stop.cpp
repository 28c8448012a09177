// Recording stop: the post-roll, the end of the capture and the hand-off to recognition.

#include "app/runtime/app_runtime.hpp"

namespace talvoro::app {

boost::asio::awaitable<void> AppRuntime::handle_stop_recording() {
  common::log::write("[runtime] handler not built yet: {}", "handle_stop_recording");
  co_return;
}

}  // namespace talvoro::app
