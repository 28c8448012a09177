#pragma once

// The application's asynchronous runtime, created once by the entry point and shared by every service:
// - the runtime context: one thread, where the command loop and its spawned tasks run;
// - the network context: one thread, for the clients' sockets and their timers;
// - the blocking pool: threads for database, keychain, clipboard and accessibility work;
// - the serial lane: one strand of the blocking pool for history and telemetry writes, so that they
//   reach the store in the order they were started.
// The pool and the lane count what they run, whoever posts it: the pool the threads inside a job, the
// lane the writes waiting on it.
// Each context has one thread, so the tasks spawned on it never run at the same time and their
// cancellation is delivered between their steps.
//
// Shutdown order, each wait bounded: `stopping()` is requested, the runtime and network contexts stop
// (so nothing new reaches the serial lane) and their threads are joined, then the serial lane runs what
// is queued on it (the writes of the last tasks reach the disk). A context thread still inside a handler
// is waited for until the shutdown's limit less the pool's share, and the lane then runs what that
// handler queued as it returned. Then a write still waiting is told to give up (`writes_given_up`),
// and the blocking pool stops; jobs still waiting in the pool are dropped (ending as aborted), and the
// running ones are joined until the whole limit has passed; a pool thread outside any job then, only
// slow to wake, is joined all the same, as no job starts on it any more. A job that a thread took off
// the queue before the stop but that reaches the jobs' count only after it closed never starts either:
// it counts as dropped, and while its thread is still on its way to the count that thread is given up
// on. The writes still queued on the lane then are dropped and logged, as is each one queued later.
// Then the handlers still pending are destroyed while all three still exist: a coroutine frame of one
// context often holds objects of another (a streaming run on the runtime context holds the channels of
// its session on the network context, whose frames hold the run's waiters), and destroying a frame
// after the context its objects belong to is gone would touch freed services. A task destroyed so ends
// as aborted, and its waiter, posted to its own stopped context, is destroyed by the next pass.

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "common/async_runtime/counted_executor.hpp"
#include "common/async_runtime/queued_writes.hpp"
#include "common/async_runtime/running_jobs.hpp"
#include "common/async_runtime/running_threads.hpp"
#include "common/async_runtime/shutdown_limits.hpp"
#include "common/async_runtime/spawn.hpp"

namespace talvoro::common {

class AsyncRuntime {
 public:
  static constexpr std::size_t kDefaultBlockingThreads = 4;

  using ShutdownLimits = RuntimeShutdownLimits;

  explicit AsyncRuntime(std::size_t blocking_threads = kDefaultBlockingThreads);
  // Shuts down (see `shutdown`) unless that was done already.
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  boost::asio::any_io_executor runtime_executor() { return runtime_context_.get_executor(); }
  boost::asio::any_io_executor network_executor() { return network_context_.get_executor(); }
  boost::asio::any_io_executor blocking_executor() { return pool_executor(); }
  boost::asio::any_io_executor serial_lane() { return LaneExecutor(lane_strand_, &queued_writes_); }

  template <typename T>
  JoinHandle<T> spawn(boost::asio::awaitable<T> task) {
    return spawn_task(runtime_context_.get_executor(), std::move(task));
  }
  template <typename T>
  JoinHandle<T> spawn_network(boost::asio::awaitable<T> task) {
    return spawn_task(network_context_.get_executor(), std::move(task));
  }
  template <typename Job>
  auto spawn_blocking(Job job) {
    return spawn_job(pool_executor(), std::move(job));
  }
  template <typename Job>
  auto spawn_serial(Job job) {
    return spawn_job(LaneExecutor(lane_strand_, &queued_writes_), std::move(job));
  }

  // Requested as the shutdown begins. A blocking job that waits for work of the network context watches
  // it: that work will never finish once the context has stopped, and the pool joins the job.
  std::stop_token stopping() const { return stopping_.get_token(); }
  // Requested once the shutdown's drain of the serial lane is over, just before the blocking pool stops:
  // a write still waiting for something (a database another process holds locked) gives up then, so that
  // its thread returns; what it could not store it logs as it fails.
  std::stop_token writes_given_up() const { return writes_given_up_.get_token(); }

  // Stops everything in the order above within `limits`. True when every thread has returned and every
  // write queued on the serial lane has run; false when a job still runs on a thread (what it uses must
  // outlive it), or a write or a job taken before the stop was dropped (the store misses it), each
  // logged: the caller then ends the process rather than tearing the services down (the destructor
  // would wait for the job). Idempotent, answering as the first call did; never call it from one of the
  // runtime's own threads.
  bool shutdown(ShutdownLimits limits = {});

 private:
  friend class testing::BlockingPoolSeam;

  using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  using PoolExecutor = CountedExecutor<boost::asio::io_context::executor_type, RunningJobs>;
  using LaneStrand = boost::asio::strand<PoolExecutor>;
  using LaneExecutor = CountedExecutor<LaneStrand, QueuedWrites>;

  // The contexts with their services' shutdown callable while they still exist; after it a context
  // destroys whatever is posted to it instead of running it.
  class Context : public boost::asio::io_context {
   public:
    using io_context::io_context;
    void shut_down_services() { shutdown(); }
  };

  // Destroys the pending handlers of the stopped contexts and pool, while all of them still exist: a
  // handler can hold a socket of another context. Destroying one may post to another, so each pass
  // destroys what the previous one posted. A streamed recording dropped mid-way needed more than the
  // four passes once allowed here (its Beast stream then outlived its context's services); the passes
  // allow for far longer chains, and a pass over empty queues costs next to nothing.
  void destroy_pending_handlers();
  // True when every job queued on the serial lane so far has run within `limit`.
  bool drain_serial_lane(std::chrono::milliseconds limit);
  // What the blocking pool's join leaves: threads still inside a job, and jobs that threads took off the
  // queue before the stop but that found the jobs' count closed (never run); their threads given up on
  // while any of them has not reached the count.
  struct PoolJoin {
    std::size_t threads_inside = 0;
    std::size_t jobs_dropped = 0;
    bool threads_returned = true;
  };
  // Joins the pool's threads within what is left until `deadline`.
  PoolJoin join_pool_threads(std::chrono::steady_clock::time_point deadline);

  PoolExecutor pool_executor() { return PoolExecutor(blocking_pool_.get_executor(), &pool_jobs_); }

  // The writes queued on the serial lane and not started yet, and the pool's threads inside a job;
  // declared first, since the jobs a context destroys unrun leave their count as they go.
  QueuedWrites queued_writes_;
  RunningJobs pool_jobs_;
  Context runtime_context_{1};
  Context network_context_{1};
  Context blocking_pool_;
  // The lane's own strand, uncounted as a write: the drain's marker goes there.
  LaneStrand lane_strand_;
  WorkGuard runtime_work_;
  WorkGuard network_work_;
  WorkGuard blocking_work_;
  // Declared after the contexts they run, so that they are joined before any context goes.
  RunningThreads context_threads_;
  RunningThreads pool_threads_;
  std::stop_source stopping_;
  std::stop_source writes_given_up_;
  std::optional<bool> shut_down_;
};

}  // namespace talvoro::common
