/*
 * Runs the blocking accessibility reads for coroutines. Each call takes the shared slot, hands the
 * permit to a job on the blocking pool and waits for that job only up to its own limit. A busy or
 * closed slot, a timeout and a failed job all end in the failed context or in none, so callers
 * need no error path.
 */
#include "platform/windows/uia_context/uia_context_service.hpp"

#include "common/async_runtime/deadline.hpp"
#include "common/async_runtime/spawn.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"

namespace talvoro::platform {
namespace {

using Permit = common::AsyncSemaphore::Permit;

// The blocking read with the permit it holds; the permit goes back as soon as the read has ended,
// whether or not anyone still waits for the result.
template <typename Read>
auto read_holding(Read read, Permit permit) {
  return [read = std::move(read), permit = std::make_shared<Permit>(std::move(permit))]() mutable {
    auto result = read();
    // Left to the closure's destructor, the slot would stay taken for as long as the finished job
    // is kept.
    permit.reset();
    return result;
  };
}

}  // namespace

UiaContextService::UiaContextService(std::shared_ptr<BlockingContextReads> reads,
                                     boost::asio::any_io_executor blocking_pool, common::Timers& timers,
                                     std::shared_ptr<common::AsyncSemaphore> read_slot)
    : reads_(std::move(reads)), blocking_pool_(std::move(blocking_pool)), timers_(timers), read_slot_(std::move(read_slot)) {}

boost::asio::awaitable<UiaContext> UiaContextService::read_context_from_focused_window() {
  auto permit = co_await read_slot_->acquire_for(timers_, kSlotWait);
  if (!permit) {
    if (permit.error() == common::AcquireError::Timeout) {
      common::log::write("[uia] semaphore acquire timeout ({}ms) → skip", kSlotWait.count());
    } else {
      common::log::write("[uia] semaphore closed → skip");
    }
    co_return UiaContext::failed();
  }
  // Copies the pointer instead of capturing `this`: after a timeout the read may still be running
  // when the service is gone.
  auto read = [reads = reads_] { return reads->read_context(); };
  auto job = common::spawn_job(blocking_pool_, read_holding(std::move(read), std::move(*permit)));
  auto outcome = co_await common::join_within(std::move(job), timers_, kContextReadLimit);
  if (!outcome) {
    common::log::write("[uia] read timeout ({}ms) → default", kContextReadLimit.count());
    co_return UiaContext::failed();
  }
  // An empty `outcome` was the time limit; an error inside it is a job that failed.
  if (!*outcome) {
    common::log::write("[uia] spawn_blocking join error: {} → default", outcome->error().text);
    co_return UiaContext::failed();
  }
  uia_context::log_uia_result(**outcome);
  co_return std::move(**outcome);
}

boost::asio::awaitable<std::optional<std::string>> UiaContextService::read_full_text_from_window() {
  auto permit = co_await read_slot_->acquire_for(timers_, kSlotWait);
  if (!permit) {
    co_return std::nullopt;
  }
  auto read = [reads = reads_] { return reads->read_full_text(); };
  auto job = common::spawn_job(blocking_pool_, read_holding(std::move(read), std::move(*permit)));
  auto outcome = co_await common::join_within(std::move(job), timers_, kFullTextReadLimit);
  // From the outside in: time limit, failed job, field without readable text. The order matters,
  // as each check dereferences the one before.
  if (!outcome || !*outcome || !**outcome) {
    co_return std::nullopt;
  }
  std::string text = std::move(***outcome);
  // A text over the limit is dropped whole, not cut.
  if (common::utf8::char_count(text) > kMaxFullTextChars) {
    co_return std::nullopt;
  }
  co_return text;
}

}  // namespace talvoro::platform
