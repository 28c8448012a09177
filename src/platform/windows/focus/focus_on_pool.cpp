/*
 * Each coroutine wraps a blocking provider call in a lambda, runs it on the blocking pool and
 * awaits the result. The capture goes through a job handle joined under a time limit, while the
 * activation is awaited to its end. Both lambdas share ownership of the provider, so it stays
 * alive even when the caller has stopped waiting.
 */
#include "platform/windows/focus/focus_on_pool.hpp"

#include <fmt/format.h>

#include "common/async_runtime/deadline.hpp"
#include "core/async_runtime/run_blocking.hpp"

namespace talvoro::platform {

boost::asio::awaitable<std::expected<core::FocusSnapshot, std::string>> capture_frontmost_on_pool(
    std::shared_ptr<WindowsFocusProvider> focus, boost::asio::any_io_executor blocking_pool, common::Timers& timers,
    std::chrono::milliseconds limit) {
  auto capture = [focus] { return focus->capture_frontmost(); };
  common::JoinHandle<core::FocusSnapshot> snapshot = common::spawn_job(blocking_pool, std::move(capture));
  std::optional<common::TaskOutcome<core::FocusSnapshot>> outcome =
      co_await common::join_within(std::move(snapshot), timers, limit);
  // An empty outcome means the limit passed; a filled one may still hold the job's error, hence
  // two checks before the double dereference.
  if (!outcome) {
    co_return std::unexpected(fmt::format("focus snapshot not taken within {} ms", limit.count()));
  }
  if (!*outcome) {
    co_return std::unexpected(fmt::format("focus snapshot failed: {}", outcome->error().text));
  }
  co_return std::move(**outcome);
}

boost::asio::awaitable<bool> activate_app_on_pool(std::shared_ptr<WindowsFocusProvider> focus,
                                                  boost::asio::any_io_executor blocking_pool,
                                                  core::FocusSnapshot target) {
  auto activate = [focus, target = std::move(target)] { return focus->activate_app(target); };
  co_return co_await core::async_runtime::run_blocking(std::move(blocking_pool), std::move(activate));
}

}  // namespace talvoro::platform
