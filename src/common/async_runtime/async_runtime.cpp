#include "common/async_runtime/async_runtime.hpp"

#include <exception>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include "common/log.hpp"

namespace talvoro::common {

std::string describe_task_failure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const boost::system::system_error& error) {
    if (error.code() == boost::asio::error::operation_aborted) {
      return std::string(kTaskAbortedText);
    }
    return fmt::format("task panicked: {}", error.what());
  } catch (const std::exception& error) {
    return fmt::format("task panicked: {}", error.what());
  } catch (...) {
    return "task panicked: unknown exception";
  }
}

AsyncRuntime::AsyncRuntime(std::size_t blocking_threads)
    : blocking_pool_(blocking_threads == 0 ? 1 : blocking_threads),
      serial_lane_(boost::asio::make_strand(blocking_pool_.get_executor())),
      runtime_work_(runtime_context_.get_executor()),
      network_work_(network_context_.get_executor()) {
  threads_.emplace_back([this] { runtime_context_.run(); });
  threads_.emplace_back([this] { network_context_.run(); });
}

AsyncRuntime::~AsyncRuntime() {
  shutdown();
  // Whatever the owners of the runtime released since the shutdown went to the stopped contexts.
  destroy_pending_handlers();
}

void AsyncRuntime::destroy_pending_handlers() {
  constexpr int kPasses = 64;
  for (int pass = 0; pass < kPasses; ++pass) {
    blocking_pool_.shut_down_services();
    runtime_context_.shut_down_services();
    network_context_.shut_down_services();
  }
}

void AsyncRuntime::shutdown(std::chrono::milliseconds serial_drain_limit) {
  if (std::exchange(shut_down_, true)) {
    return;
  }
  stopping_.request_stop();
  runtime_work_.reset();
  network_work_.reset();
  runtime_context_.stop();
  network_context_.stop();
  for (auto& thread : threads_) {
    if (thread.joinable()) {
      thread.join();
    }
  }
  // The lane runs its jobs in order, so once this marker has run every job queued before it has too.
  const JoinHandle<void> drained = spawn_serial([] {});
  if (!drained.wait_for(serial_drain_limit)) {
    log::write("[runtime] serial lane still busy after {} ms at shutdown; its queued writes are dropped",
               serial_drain_limit.count());
  }
  blocking_pool_.stop();
  blocking_pool_.join();
  destroy_pending_handlers();
}

}  // namespace talvoro::common
