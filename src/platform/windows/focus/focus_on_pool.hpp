#pragma once

// The focus calls as the runtime's task makes them: on the blocking pool, awaited. Taking a snapshot
// and, above all, restoring the focus (up to 900 ms of polling) would otherwise stall every command
// and timer of the runtime while they run. Activation returns only once the blocking call has
// finished; the snapshot is waited for at most a limit.

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/async_runtime/timers.hpp"
#include "core/domain_models/focus_snapshot.hpp"
#include "platform/windows/focus/windows_focus_provider.hpp"

namespace talvoro::platform {

// The frontmost application, or an error text when the snapshot has not come back within `limit` (an
// accessibility read that hangs: it runs on to its end and its answer is dropped). Await it on an
// executor that runs one handler at a time.
boost::asio::awaitable<std::expected<core::FocusSnapshot, std::string>> capture_frontmost_on_pool(
    std::shared_ptr<WindowsFocusProvider> focus, boost::asio::any_io_executor blocking_pool, common::Timers& timers,
    std::chrono::milliseconds limit);

boost::asio::awaitable<bool> activate_app_on_pool(std::shared_ptr<WindowsFocusProvider> focus,
                                                  boost::asio::any_io_executor blocking_pool,
                                                  core::FocusSnapshot target);

}  // namespace talvoro::platform
