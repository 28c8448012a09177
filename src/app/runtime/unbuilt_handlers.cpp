// The handlers that side-effect execution and the send action hand work to and that are not built yet:
// help-me-do and auto-dictionary learning after a send. Each logs that its work stops here.

#include "app/runtime/app_runtime.hpp"
#include "app/runtime/not_built.hpp"

namespace talvoro::app {

boost::asio::awaitable<void> AppRuntime::handle_help_me_do_pipeline(std::string) {
  log_not_built("handle_help_me_do_pipeline");
  co_return;
}

void AppRuntime::dispatch_auto_dict_presend(core::FocusSnapshot, std::string, std::string_view) {
  log_not_built("dispatch_auto_dict_presend");
}

}  // namespace talvoro::app
