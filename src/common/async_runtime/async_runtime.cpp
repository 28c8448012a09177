#include "common/async_runtime/async_runtime.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include "common/deadline.hpp"
#include "common/log.hpp"

namespace talvoro::common {

TaskFailure describe_task_failure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const boost::system::system_error& error) {
    if (error.code() == boost::asio::error::operation_aborted) {
      return TaskFailure::aborted();
    }
    return TaskFailure{TaskFailureKind::Panicked, fmt::format("task panicked: {}", error.what())};
  } catch (const std::exception& error) {
    return TaskFailure{TaskFailureKind::Panicked, fmt::format("task panicked: {}", error.what())};
  } catch (...) {
    return TaskFailure{TaskFailureKind::Panicked, "task panicked: unknown exception"};
  }
}

namespace {

// A pool asked for no threads still gets one.
std::size_t pool_size(std::size_t asked) { return std::max<std::size_t>(asked, 1); }

}  // namespace

AsyncRuntime::AsyncRuntime(std::size_t blocking_threads)
    : blocking_pool_(static_cast<int>(pool_size(blocking_threads))),
      lane_strand_(pool_executor()),
      runtime_work_(runtime_context_.get_executor()),
      network_work_(network_context_.get_executor()),
      blocking_work_(blocking_pool_.get_executor()) {
  context_threads_.start([this] { runtime_context_.run(); });
  context_threads_.start([this] { network_context_.run(); });
  for (std::size_t i = 0; i < pool_size(blocking_threads); ++i) {
    pool_threads_.start([this] { blocking_pool_.run(); });
  }
}

AsyncRuntime::~AsyncRuntime() {
  shutdown();
  // Threads the shutdown gave up on are waited for here: nothing their jobs use may go before them.
  context_threads_.join_all();
  pool_threads_.join_all();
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

bool AsyncRuntime::drain_serial_lane(std::chrono::milliseconds limit) {
  // The lane runs its jobs in order, so once this marker has run every job queued before it has too.
  const JoinHandle<void> drained = spawn_job(lane_strand_, [] {});
  return drained.wait_for(limit);
}

AsyncRuntime::PoolJoin AsyncRuntime::join_pool_threads(std::chrono::steady_clock::time_point deadline) {
  if (pool_threads_.join_within(time_left_until(deadline)) == 0) {
    return {};
  }
  // On a loaded machine a thread woken by the pool's stop may wait long before it runs again. Outside
  // any job it has only its return left once the jobs' count is closed: it is not given up on.
  if (const std::size_t inside = pool_jobs_.close_unless_running(); inside > 0) {
    return {.threads_inside = inside, .threads_returned = false};
  }
  // A thread that took a job off the queue before the stop and has not reached the count yet can only
  // drop that job now, but it is held on its way there: it is given up on rather than waited for, and its
  // job is logged as dropped. One that took a job and comes to the count only after this look is joined
  // as an idle one, and its dropped job counted after the join.
  if (const RunningJobs::Dropped dropped = pool_jobs_.dropped(); dropped.on_their_way > 0) {
    return {.jobs_dropped = dropped.total(), .threads_returned = false};
  }
  pool_threads_.join_all();
  return {.jobs_dropped = pool_jobs_.dropped().total()};
}

bool AsyncRuntime::shutdown(ShutdownLimits limits) {
  if (shut_down_) {
    return *shut_down_;
  }
  const auto deadline = std::chrono::steady_clock::now() + limits.total();
  // The blocking pool's join keeps its share at the end, however long the contexts' threads took.
  const auto writes_deadline = deadline - limits.thread_join;
  stopping_.request_stop();
  runtime_work_.reset();
  network_work_.reset();
  runtime_context_.stop();
  network_context_.stop();
  // A first look, so that the writes of handlers still returning are queued before the drain's marker.
  std::size_t contexts_running = context_threads_.join_within(limits.thread_join);
  if (!drain_serial_lane(limits.serial_drain)) {
    log::write("[runtime] serial lane still busy after {} ms at shutdown; its queued writes are dropped",
               limits.serial_drain.count());
  }
  // On a loaded machine a thread the stop has woken may wait long before it runs again, outside any job
  // or handler: the joins get all that the steps before them left of the shutdown's limit, and a thread
  // is given up on only once that has passed. A context thread still inside a handler is waited for
  // before the pool stops, so that the write its handler queues as it returns (a dictation's archive)
  // still runs.
  if (contexts_running > 0) {
    contexts_running = context_threads_.join_within(time_left_until(writes_deadline));
    (void)drain_serial_lane(time_left_until(writes_deadline));
  }
  writes_given_up_.request_stop();
  blocking_work_.reset();
  blocking_pool_.stop();
  const PoolJoin pool = join_pool_threads(deadline);
  if (contexts_running > 0) {
    // With what the pool's join left; a write queued from now on can no longer run.
    contexts_running = context_threads_.join_within(time_left_until(deadline));
  }
  const std::size_t writes_dropped = queued_writes_.close();
  if (contexts_running > 0) {
    log::write("[runtime] context threads still inside a handler after {} ms at shutdown: {}; left running",
               limits.total().count(), contexts_running);
  }
  if (pool.threads_inside > 0) {
    log::write("[runtime] blocking pool threads still inside a job after {} ms at shutdown: {}; left running",
               limits.total().count(), pool.threads_inside);
  }
  if (pool.jobs_dropped > 0) {
    log::write("[runtime] blocking pool jobs taken but not started after {} ms at shutdown: {}; dropped",
               limits.total().count(), pool.jobs_dropped);
  }
  if (writes_dropped > 0) {
    log::write("[runtime] serial lane writes still queued after {} ms at shutdown: {}; dropped",
               limits.total().count(), writes_dropped);
  }
  const bool threads_returned = contexts_running == 0 && pool.threads_returned;
  shut_down_ = threads_returned && writes_dropped == 0 && pool.jobs_dropped == 0;
  if (threads_returned) {
    destroy_pending_handlers();
  }
  return *shut_down_;
}

}  // namespace talvoro::common
