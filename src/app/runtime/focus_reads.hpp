#pragma once

// The frontmost application as the runtime reads it, on the loop and in the tasks it spawns: on the
// blocking pool, waited for at most a limit, so an accessibility read that hangs holds nothing up.

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/async_runtime/timers.hpp"
#include "core/domain_models/focus_snapshot.hpp"
#include "platform/windows/focus/windows_focus_provider.hpp"

namespace talvoro::app {

struct FocusReads {
  std::shared_ptr<platform::WindowsFocusProvider> focus;  // absent: the default snapshot
  boost::asio::any_io_executor blocking_pool;
  common::Timers* timers = nullptr;
  std::chrono::milliseconds limit{3000};
};

// The frontmost application; an error text when the snapshot did not come back in time.
boost::asio::awaitable<std::expected<core::FocusSnapshot, std::string>> frontmost(FocusReads reads);

// The same for a check against a target: a snapshot that did not come back is logged and reads as an
// empty one, which matches no target, so the check fails closed.
boost::asio::awaitable<core::FocusSnapshot> frontmost_or_empty(FocusReads reads);

}  // namespace talvoro::app
