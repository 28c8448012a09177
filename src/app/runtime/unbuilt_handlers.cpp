// The handlers that side-effect execution and the trigger keys hand work to and that are not built yet:
// the three text pipelines, help-me-do, injection, the undo window, undo and task completion. Each logs
// that a task stops here.

#include "app/runtime/app_runtime.hpp"
#include "app/runtime/not_built.hpp"

namespace talvoro::app {

boost::asio::awaitable<void> AppRuntime::handle_short_press_pipeline(std::string) {
  log_not_built("handle_short_press_pipeline");
  co_return;
}

boost::asio::awaitable<void> AppRuntime::handle_long_press_pipeline(std::string, core::RouteDecision) {
  log_not_built("handle_long_press_pipeline");
  co_return;
}

boost::asio::awaitable<void> AppRuntime::handle_translation_pipeline(std::string, std::optional<std::string>,
                                                                     std::optional<std::string>) {
  log_not_built("handle_translation_pipeline");
  co_return;
}

boost::asio::awaitable<void> AppRuntime::handle_help_me_do_pipeline(std::string) {
  log_not_built("handle_help_me_do_pipeline");
  co_return;
}

boost::asio::awaitable<void> AppRuntime::handle_inject_and_complete(std::string) {
  log_not_built("handle_inject_and_complete");
  co_return;
}

boost::asio::awaitable<void> AppRuntime::handle_start_undo_window_with_text(std::string) {
  log_not_built("handle_start_undo_window_with_text");
  co_return;
}

boost::asio::awaitable<void> AppRuntime::handle_undo() {
  log_not_built("handle_undo");
  co_return;
}

boost::asio::awaitable<void> AppRuntime::handle_task_completed() {
  log_not_built("handle_task_completed");
  co_return;
}

}  // namespace talvoro::app
