#pragma once

// The focus calls as the runtime's task makes them: on the blocking pool, awaited. Taking a snapshot
// and, above all, restoring the focus (up to 900 ms of polling) would otherwise stall every command
// and timer of the runtime while they run. The calls keep their order: each returns only once the
// blocking call has finished.

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/domain_models/focus_snapshot.hpp"
#include "platform/windows/focus/windows_focus_provider.hpp"

namespace talvoro::platform {

boost::asio::awaitable<core::FocusSnapshot> capture_frontmost_on_pool(std::shared_ptr<WindowsFocusProvider> focus,
                                                                      boost::asio::any_io_executor blocking_pool);

boost::asio::awaitable<bool> activate_app_on_pool(std::shared_ptr<WindowsFocusProvider> focus,
                                                  boost::asio::any_io_executor blocking_pool,
                                                  core::FocusSnapshot target);

}  // namespace talvoro::platform
