#pragma once

// The asynchronous caret and full-text reads: one blocking read at a time across the process (the
// shared read slot), run on the blocking pool with the slot's permit, and awaited with a time limit so
// that a hung application never holds the caller. A read that hangs keeps the permit until it ends;
// later reads give up after their short wait for the slot.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "common/async_runtime/async_semaphore.hpp"
#include "common/async_runtime/timers.hpp"
#include "platform/windows/uia_context/uia_context.hpp"

namespace talvoro::platform {

class UiaContextService final : public UiaContextReader {
 public:
  static constexpr std::chrono::milliseconds kSlotWait{30};
  static constexpr std::chrono::milliseconds kContextReadLimit{120};
  static constexpr std::chrono::milliseconds kFullTextReadLimit{150};
  static constexpr std::size_t kMaxFullTextChars = 5000;

  // `read_slot` is the process's one accessibility read slot (a semaphore of one permit), shared by
  // every reader. `timers` must outlive the reads.
  UiaContextService(std::shared_ptr<BlockingContextReads> reads, boost::asio::any_io_executor blocking_pool,
                    common::Timers& timers, std::shared_ptr<common::AsyncSemaphore> read_slot);

  boost::asio::awaitable<UiaContext> read_context_from_focused_window() override;
  boost::asio::awaitable<std::optional<std::string>> read_full_text_from_window() override;

 private:
  std::shared_ptr<BlockingContextReads> reads_;
  boost::asio::any_io_executor blocking_pool_;
  common::Timers& timers_;
  std::shared_ptr<common::AsyncSemaphore> read_slot_;
};

}  // namespace talvoro::platform
