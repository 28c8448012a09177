#include "platform/windows/focus/focus_on_pool.hpp"

#include "core/async_runtime/run_blocking.hpp"

namespace talvoro::platform {

boost::asio::awaitable<core::FocusSnapshot> capture_frontmost_on_pool(std::shared_ptr<WindowsFocusProvider> focus,
                                                                      boost::asio::any_io_executor blocking_pool) {
  auto capture = [focus] { return focus->capture_frontmost(); };
  co_return co_await core::async_runtime::run_blocking(std::move(blocking_pool), std::move(capture));
}

boost::asio::awaitable<bool> activate_app_on_pool(std::shared_ptr<WindowsFocusProvider> focus,
                                                  boost::asio::any_io_executor blocking_pool,
                                                  core::FocusSnapshot target) {
  auto activate = [focus, target = std::move(target)] { return focus->activate_app(target); };
  co_return co_await core::async_runtime::run_blocking(std::move(blocking_pool), std::move(activate));
}

}  // namespace talvoro::platform
