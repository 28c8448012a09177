/*
 * Reads the frontmost application through a call on the blocking pool that waits at most the given
 * limit; the second coroutine wraps the first and turns its error into an empty snapshot.
 */
#include "app/runtime/focus_reads.hpp"

#include <utility>

#include "common/log.hpp"
#include "platform/windows/focus/focus_on_pool.hpp"

namespace talvoro::app {

boost::asio::awaitable<std::expected<core::FocusSnapshot, std::string>> frontmost(FocusReads reads) {
  if (!reads.focus) {
    co_return core::FocusSnapshot::default_snapshot();
  }
  // timers is dereferenced without a check, so whoever sets focus must set timers too.
  co_return co_await platform::capture_frontmost_on_pool(std::move(reads.focus), std::move(reads.blocking_pool),
                                                         *reads.timers, reads.limit);
}

boost::asio::awaitable<core::FocusSnapshot> frontmost_or_empty(FocusReads reads) {
  std::expected<core::FocusSnapshot, std::string> focus = co_await frontmost(std::move(reads));
  if (!focus) {
    common::log::write("[runtime] focus snapshot unavailable: {}", focus.error());
    co_return core::FocusSnapshot{};
  }
  co_return std::move(*focus);
}

}  // namespace talvoro::app
