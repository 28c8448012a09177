// Recording start: from the trigger to a running capture, its task and its recognition.

#include "app/runtime/app_runtime.hpp"

namespace talvoro::app {

boost::asio::awaitable<void> AppRuntime::start_recording_with_press_type(core::PressType, RecordingStartSource) {
  common::log::write("[runtime] handler not built yet: {}", "start_recording_with_press_type");
  co_return;
}

boost::asio::awaitable<void> AppRuntime::cancel_active_recording_without_history() {
  common::log::write("[runtime] handler not built yet: {}", "cancel_active_recording_without_history");
  co_return;
}

}  // namespace talvoro::app
