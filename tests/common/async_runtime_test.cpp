// The application's runtime: tasks and blocking jobs with their join handles, the serial lane's order,
// and timers driven by a manual clock.

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include "common/async_runtime/async_runtime.hpp"
#include "common/async_runtime/await_on.hpp"
#include "common/async_runtime/deadline.hpp"
#include "support/blocking_pool_seam.hpp"
#include "support/context_stopped.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/manual_timers.hpp"
#include "support/temp_dir.hpp"

namespace talvoro::common {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// Runs `task` on the runtime context and hands its outcome back to the test thread.
template <typename T>
TaskOutcome<T> join_from_test(AsyncRuntime& runtime, const JoinHandle<T>& handle) {
  std::promise<TaskOutcome<T>> outcome;
  auto future = outcome.get_future();
  spawn_task(runtime.runtime_executor(), [](JoinHandle<T> handle, std::promise<TaskOutcome<T>> promise) -> boost::asio::awaitable<void> {
    promise.set_value(co_await handle.join());
  }(handle, std::move(outcome)));
  return future.get();
}

// What a stop may take beyond its limits on a loaded machine under a sanitizer. Its waits are all timed,
// so this is far less than a limit overrun many times over.
constexpr std::chrono::milliseconds kStopSlack{1000};

struct TimedStop {
  bool clean;
  std::chrono::milliseconds took;
};

TimedStop shut_down_timed(AsyncRuntime& runtime, AsyncRuntime::ShutdownLimits limits) {
  const auto start = std::chrono::steady_clock::now();
  const bool clean = runtime.shutdown(limits);
  return {clean, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)};
}

// Blocks the calling thread until the runtime's shutdown has begun.
void wait_for_the_stop(const std::stop_token& stopping) {
  std::mutex mutex;
  std::condition_variable_any never;
  std::unique_lock lock(mutex);
  never.wait(lock, stopping, [] { return false; });
}

TEST(AsyncRuntimeTest, ATaskHandsItsValueToItsJoiner) {
  AsyncRuntime runtime;
  auto handle = runtime.spawn([]() -> boost::asio::awaitable<int> { co_return 42; }());
  EXPECT_EQ(join_from_test(runtime, handle), 42);
}

TEST(AsyncRuntimeTest, AnExceptionInATaskOrAJobBecomesAPanicWithItsText) {
  AsyncRuntime runtime;
  auto task = runtime.spawn([]() -> boost::asio::awaitable<int> {
    throw std::runtime_error("boom");
    co_return 0;
  }());
  auto job = runtime.spawn_blocking([]() -> int { throw std::runtime_error("disk gone"); });
  EXPECT_EQ(join_from_test(runtime, task),
            std::unexpected(TaskFailure{TaskFailureKind::Panicked, "task panicked: boom"}));
  EXPECT_EQ(join_from_test(runtime, job),
            std::unexpected(TaskFailure{TaskFailureKind::Panicked, "task panicked: disk gone"}));
}

TEST(AsyncRuntimeTest, DroppingAHandleDetachesTheTaskWhichRunsToItsEnd) {
  AsyncRuntime runtime;
  std::atomic<bool> ran{false};
  runtime.spawn_blocking([&ran] { ran = true; });
  EXPECT_TRUE(eventually([&] { return ran.load(); }));
}

TEST(AsyncRuntimeTest, AbortingASleepingTaskCancelsItsWait) {
  AsyncRuntime runtime;
  testing::ManualClock clock;
  testing::ManualTimers timers(clock);
  std::atomic<bool> woke{false};
  auto handle = runtime.spawn([](Timers& timers, std::atomic<bool>& woke) -> boost::asio::awaitable<void> {
    co_await timers.sleep_for(500ms);
    woke = true;
  }(timers, woke));
  ASSERT_TRUE(eventually([&] { return timers.pending() == 1; }));
  handle.abort();
  EXPECT_EQ(join_from_test(runtime, handle), std::unexpected(TaskFailure{TaskFailureKind::Aborted, "task aborted"}));
  timers.advance(1s);
  EXPECT_FALSE(woke);
}

TEST(AsyncRuntimeTest, ASleepEndsExactlyWhenTheClockReachesItsDeadline) {
  AsyncRuntime runtime;
  testing::ManualClock clock;
  testing::ManualTimers timers(clock);
  auto handle = runtime.spawn([](Timers& timers) -> boost::asio::awaitable<void> {
    co_await timers.sleep_for(500ms);
  }(timers));
  ASSERT_TRUE(eventually([&] { return timers.pending() == 1; }));
  timers.advance(499ms);
  EXPECT_EQ(timers.pending(), 1u);
  EXPECT_FALSE(handle.is_finished());
  timers.advance(1ms);
  EXPECT_TRUE(join_from_test(runtime, handle).has_value());
}

TEST(AsyncRuntimeTest, AbortingAJobThatHasNotStartedKeepsItFromRunning) {
  AsyncRuntime runtime(1);
  std::promise<void> release;
  auto gate = release.get_future().share();
  runtime.spawn_blocking([gate] { gate.wait(); });
  std::atomic<bool> ran{false};
  auto queued = runtime.spawn_blocking([&ran] { ran = true; });
  queued.abort();
  release.set_value();
  EXPECT_EQ(join_from_test(runtime, queued), std::unexpected(TaskFailure{TaskFailureKind::Aborted, "task aborted"}));
  auto after = runtime.spawn_blocking([] { return 1; });
  EXPECT_EQ(join_from_test(runtime, after), 1);
  EXPECT_FALSE(ran);
}

TEST(AsyncRuntimeTest, TheSerialLaneRunsItsJobsOneAtATimeInTheOrderTheyWereStarted) {
  AsyncRuntime runtime(4);
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  JoinHandle<void> last(nullptr);
  for (int i = 0; i < 200; ++i) {
    last = runtime.spawn_serial([&, i] {
      overlapped = overlapped || running.fetch_add(1) != 0;
      {
        std::lock_guard lock(mutex);
        order.push_back(i);
      }
      running.fetch_sub(1);
    });
  }
  ASSERT_TRUE(join_from_test(runtime, last).has_value());
  std::vector<int> expected(200);
  for (int i = 0; i < 200; ++i) {
    expected[i] = i;
  }
  EXPECT_EQ(order, expected);
  EXPECT_FALSE(overlapped);
}

// A history row written at SIGTERM: the lane is busy with the write before it until the shutdown has
// stopped the runtime's contexts, and the last one is still queued then. Both must reach the file
// before the pool stops.
// A handler whose destruction posts the next one to the other context, as a stream's frames, channel
// senders and their waiters do when they are dropped at shutdown.
struct Hop {
  AsyncRuntime* runtime;
  int left;
  std::shared_ptr<std::atomic<int>> destroyed;
  bool armed = true;

  Hop(AsyncRuntime* runtime, int left, std::shared_ptr<std::atomic<int>> destroyed)
      : runtime(runtime), left(left), destroyed(std::move(destroyed)) {}
  Hop(Hop&& other) noexcept
      : runtime(other.runtime), left(other.left), destroyed(other.destroyed), armed(std::exchange(other.armed, false)) {}
  Hop& operator=(Hop&&) = delete;
  ~Hop() {
    if (!armed) {
      return;
    }
    ++*destroyed;
    if (left > 0) {
      auto next = left % 2 == 0 ? runtime->network_executor() : runtime->runtime_executor();
      boost::asio::post(next, Hop(runtime, left - 1, destroyed));
    }
  }
  void operator()() const {}
};

TEST(AsyncRuntimeTest, HandlersDroppedAtShutdownGoWhileEveryContextStillExists) {
  constexpr int kHops = 24;
  auto destroyed = std::make_shared<std::atomic<int>>(0);
  auto runtime = std::make_unique<AsyncRuntime>();
  runtime->shutdown();
  boost::asio::post(runtime->runtime_executor(), Hop(runtime.get(), kHops, destroyed));
  runtime.reset();
  EXPECT_EQ(destroyed->load(), kHops + 1) << "each hop is destroyed, none posted to a context already gone";
}

TEST(AsyncRuntimeTest, ShutdownRunsTheWritesStillQueuedOnTheSerialLane) {
  testing::TempDir folder;
  const auto file = folder.path() / "history.txt";
  const auto append = [file](const char* line) {
    std::ofstream out(file, std::ios::app);
    out << line << '\n';
  };

  AsyncRuntime runtime;
  runtime.spawn_serial([append, runtime_context = runtime.runtime_executor()] {
    EXPECT_TRUE(testing::eventually_stopped(runtime_context));
    append("first");
  });
  runtime.spawn_serial([append] { append("last"); });
  runtime.shutdown();

  std::ifstream in(file);
  const std::string written{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(written, "first\nlast\n");
}

TEST(AsyncRuntimeTest, ShutdownGivesUpOnABlockedSerialLaneAfterItsLimit) {
  AsyncRuntime runtime;
  std::promise<void> unblock;
  std::shared_future<void> unblocked = unblock.get_future().share();
  std::atomic<bool> later_ran{false};
  runtime.spawn_serial([unblocked] { unblocked.wait(); });
  runtime.spawn_serial([&later_ran] { later_ran = true; });
  testing::LogCapture log;
  std::thread stopper([&] { runtime.shutdown({.serial_drain = 1ms}); });
  // The stuck job is let go only once the shutdown has stopped waiting for the lane and stopped the
  // pool, so the job queued behind it never runs.
  EXPECT_TRUE(eventually([&] {
    return log.contains("[runtime] serial lane still busy after 1 ms at shutdown; its queued writes are dropped");
  }));
  EXPECT_TRUE(testing::eventually_stopped(runtime.blocking_executor()));
  unblock.set_value();
  stopper.join();
  EXPECT_FALSE(later_ran);
}

// A job that never returns in time: the shutdown stops waiting once its whole limit (the drain's and
// both joins') has passed and says so, and leaves the teardown to the destructor, which waits for the job.
TEST(AsyncRuntimeTest, ShutdownGivesUpOnARunningJobAfterTheJoinLimit) {
  auto runtime = std::make_unique<AsyncRuntime>(2);
  std::promise<void> unblock;
  std::shared_future<void> unblocked = unblock.get_future().share();
  std::atomic<bool> started{false};
  runtime->spawn_blocking([&started, unblocked] {
    started = true;
    unblocked.wait();
  });
  ASSERT_TRUE(eventually([&] { return started.load(); }));
  testing::LogCapture log;
  constexpr AsyncRuntime::ShutdownLimits kLimits{.serial_drain = 100ms, .thread_join = 100ms};
  const TimedStop stop = shut_down_timed(*runtime, kLimits);
  EXPECT_FALSE(stop.clean);
  EXPECT_LE(stop.took, kLimits.total() + kStopSlack);
  EXPECT_TRUE(log.contains("[runtime] blocking pool threads still inside a job after 300 ms at shutdown: 1; left "
                           "running"))
      << ::testing::PrintToString(log.lines());
  EXPECT_FALSE(runtime->shutdown()) << "a second call answers as the first";
  unblock.set_value();
  runtime.reset();
}

// The same for a handler of either context: while its thread is still inside it, the shutdown must not
// answer that every thread has returned, nor tear down the context under it. Waiting for it leaves the
// blocking pool its own share of the limit: a job returning just after the pool's stop is joined, and
// only the stuck thread is named. The drain and the pool's share are what a thread of a loaded machine
// under a sanitizer may take to run the lane's marker and to return from the job (the pool's idle
// threads have no share to keep to).
TEST(AsyncRuntimeTest, ShutdownGivesUpOnAContextThreadStillInsideAHandler) {
  struct Case {
    const char* label;
    boost::asio::any_io_executor (AsyncRuntime::*context)();
  };
  for (const Case& c : {Case{"runtime", &AsyncRuntime::runtime_executor}, Case{"network", &AsyncRuntime::network_executor}}) {
    SCOPED_TRACE(c.label);
    auto runtime = std::make_unique<AsyncRuntime>();
    std::promise<void> unblock;
    std::shared_future<void> unblocked = unblock.get_future().share();
    std::atomic<bool> started{false};
    boost::asio::post(((*runtime).*c.context)(), [&started, unblocked] {
      started = true;
      unblocked.wait();
    });
    std::atomic<bool> job_started{false};
    runtime->spawn_blocking([&job_started, pool = runtime->blocking_executor()] {
      job_started = true;
      EXPECT_TRUE(testing::eventually_stopped(pool));
      std::this_thread::sleep_for(10ms);
    });
    ASSERT_TRUE(eventually([&] { return started.load() && job_started.load(); }));
    testing::LogCapture log;
    constexpr AsyncRuntime::ShutdownLimits kLimits{.serial_drain = 500ms, .thread_join = 500ms};
    const TimedStop stop = shut_down_timed(*runtime, kLimits);
    EXPECT_FALSE(stop.clean);
    EXPECT_LE(stop.took, kLimits.total() + kStopSlack);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[runtime] context threads still inside a handler after 1500 ms "
                                                    "at shutdown: 1; left running"});
    unblock.set_value();
    runtime.reset();
  }
}

// Holds a thread outside any job, as a loaded machine holds a thread woken by the pool's stop before it
// runs again: a signal's handler on that thread waits until released.
class ThreadHeldInASignal {
 public:
  explicit ThreadHeldInASignal(pthread_t thread) {
    entered_ = false;
    released_ = false;
    left_ = false;
    struct sigaction hold{};
    hold.sa_handler = &ThreadHeldInASignal::hold;
    sigemptyset(&hold.sa_mask);
    ::sigaction(SIGUSR2, &hold, &previous_);
    ::pthread_kill(thread, SIGUSR2);
    EXPECT_TRUE(eventually([] { return entered_.load(); })) << "the thread never took the signal";
  }
  ~ThreadHeldInASignal() {
    release();
    EXPECT_TRUE(eventually([] { return !entered_.load() || left_.load(); }));
    ::sigaction(SIGUSR2, &previous_, nullptr);
  }
  ThreadHeldInASignal(const ThreadHeldInASignal&) = delete;
  ThreadHeldInASignal& operator=(const ThreadHeldInASignal&) = delete;

  void release() { released_ = true; }

 private:
  static void hold(int) {
    entered_ = true;
    constexpr timespec kPause{0, 1'000'000};
    while (!released_) {
      ::nanosleep(&kPause, nullptr);
    }
    left_ = true;
  }

  static inline std::atomic<bool> entered_{false};
  static inline std::atomic<bool> released_{false};
  static inline std::atomic<bool> left_{false};
  struct sigaction previous_{};
};

// True while the thread `tid` of this process waits in epoll, as an idle thread of a context with a
// reactor does.
bool waits_in_epoll(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  in >> number;
#ifdef SYS_epoll_wait
  if (number == SYS_epoll_wait) {
    return true;
  }
#endif
  return number == SYS_epoll_pwait;
}

// A pool thread idle when the pool stops that runs again only after the stop's whole limit, as a thread
// slow to wake on a loaded machine: it is inside no job and can start none, so the stop waits for it and
// is clean, and names no thread. (The pool's one thread waits in its reactor, so that holding it there
// holds none of the pool's locks; the lane's drain waits for it in vain.)
TEST(AsyncRuntimeTest, AnIdlePoolThreadSlowToWakeIsJoinedRatherThanNamed) {
  constexpr AsyncRuntime::ShutdownLimits kLimits{.serial_drain = 50ms, .thread_join = 50ms};
  AsyncRuntime runtime(1);
  const boost::asio::steady_timer reactor_on_the_pool(runtime.blocking_executor());
  struct Thread {
    pthread_t handle;
    pid_t tid;
  };
  const auto this_thread = [] { return Thread{::pthread_self(), static_cast<pid_t>(::syscall(SYS_gettid))}; };
  const TaskOutcome<Thread> pool_thread = join_from_test(runtime, runtime.spawn_blocking(this_thread));
  ASSERT_TRUE(pool_thread.has_value());
  ASSERT_TRUE(eventually([&] { return waits_in_epoll(pool_thread->tid); }));
  ThreadHeldInASignal held(pool_thread->handle);
  std::thread releaser([&held, after = kLimits.total() + 200ms] {
    std::this_thread::sleep_for(after);
    held.release();
  });
  testing::LogCapture log;
  const bool clean = runtime.shutdown(kLimits);
  releaser.join();
  EXPECT_TRUE(clean);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[runtime] serial lane still busy after 50 ms at shutdown; its "
                                                  "queued writes are dropped"});
}

// A pool thread that took a job off the queue before the stop but is held on its way into the jobs'
// count until the stop is over, as a loaded machine may hold it: the job can no longer start, so the
// stop counts it as dropped, says so and is not clean, and gives up on that thread at its limit rather
// than waiting for it.
TEST(AsyncRuntimeTest, AJobTakenBeforeTheStopButNotStartedByItsLimitIsDroppedWithALine) {
  constexpr AsyncRuntime::ShutdownLimits kLimits{.serial_drain = 50ms, .thread_join = 50ms};
  auto runtime = std::make_unique<AsyncRuntime>(2);
  std::atomic<bool> hold_the_next_job{true};
  std::promise<void> held;
  std::promise<void> release;
  testing::BlockingPoolSeam::before_entering_a_job(
      *runtime, [&hold_the_next_job, &held, released = release.get_future().share()] {
        if (hold_the_next_job.exchange(false)) {
          held.set_value();
          released.wait();
        }
      });
  std::atomic<bool> ran{false};
  runtime->spawn_blocking([&ran] { ran = true; });
  held.get_future().wait();

  testing::LogCapture log;
  auto stop = std::async(std::launch::async, [&runtime, kLimits] { return shut_down_timed(*runtime, kLimits); });
  const bool stop_returned = stop.wait_for(kLimits.total() + kStopSlack) == std::future_status::ready;
  release.set_value();
  ASSERT_TRUE(stop_returned) << "the stop waited for the held thread";
  const TimedStop timed = stop.get();
  EXPECT_FALSE(timed.clean);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[runtime] blocking pool jobs taken but not started after 150 ms "
                                                  "at shutdown: 1; dropped"});
  runtime.reset();
  EXPECT_FALSE(ran);
}

// A handler still running at the stop's first join that queues a write as it returns, as a dictation's
// end queues its archive and history row: the lane runs the write before the pool stops.
TEST(AsyncRuntimeTest, AWriteQueuedByAHandlerReturningLateInTheStopStillRuns) {
  constexpr AsyncRuntime::ShutdownLimits kLimits{.serial_drain = 1000ms, .thread_join = 100ms};
  AsyncRuntime runtime;
  std::atomic<bool> started{false};
  std::atomic<bool> written{false};
  boost::asio::post(runtime.runtime_executor(), [&runtime, &started, &written, stopping = runtime.stopping()] {
    started = true;
    wait_for_the_stop(stopping);
    std::this_thread::sleep_for(300ms);
    runtime.spawn_serial([&written] { written = true; });
  });
  ASSERT_TRUE(eventually([&] { return started.load(); }));
  testing::LogCapture log;
  const TimedStop stop = shut_down_timed(runtime, kLimits);
  EXPECT_TRUE(stop.clean);
  EXPECT_TRUE(written) << "the write queued 300 ms into the stop was dropped";
  EXPECT_LE(stop.took, kLimits.total() + kStopSlack);
  EXPECT_TRUE(log.lines().empty()) << ::testing::PrintToString(log.lines());
}

// The same handler returning only after the stop's limit: the stop is not clean, and the write it
// queues then is dropped with a line.
TEST(AsyncRuntimeTest, AWriteQueuedByAHandlerReturningAfterTheStopsLimitIsDroppedWithALine) {
  constexpr AsyncRuntime::ShutdownLimits kLimits{.serial_drain = 100ms, .thread_join = 100ms};
  auto runtime = std::make_unique<AsyncRuntime>();
  std::promise<void> stop_over;
  std::atomic<bool> started{false};
  std::atomic<bool> returned{false};
  std::atomic<bool> written{false};
  boost::asio::post(runtime->runtime_executor(),
                    [&runtime, &started, &returned, &written, over = stop_over.get_future().share()] {
                      started = true;
                      over.wait();
                      runtime->spawn_serial([&written] { written = true; });
                      returned = true;
                    });
  ASSERT_TRUE(eventually([&] { return started.load(); }));
  testing::LogCapture log;
  const TimedStop stop = shut_down_timed(*runtime, kLimits);
  stop_over.set_value();
  EXPECT_FALSE(stop.clean);
  EXPECT_LE(stop.took, kLimits.total() + kStopSlack);
  EXPECT_TRUE(log.contains("[runtime] context threads still inside a handler after 300 ms at shutdown: 1; left "
                           "running"))
      << ::testing::PrintToString(log.lines());
  EXPECT_TRUE(eventually([&] { return returned.load(); }));
  EXPECT_TRUE(log.contains("[runtime] serial lane write queued after shutdown; dropped"))
      << ::testing::PrintToString(log.lines());
  runtime.reset();
  EXPECT_FALSE(written);
}

// A write queued behind one that is still running when the pool stops: every thread returns in time,
// but the queued write never runs, so the stop says so and is not clean. The lane counts it however it
// was queued: through `spawn_serial`, or posted straight onto the lane (as the page commands' history
// writes are, a coroutine run there).
TEST(AsyncRuntimeTest, AWriteStillQueuedWhenThePoolStopsIsLoggedAndTheStopIsNotClean) {
  using Queue = std::function<void(AsyncRuntime&, std::atomic<bool>&)>;
  struct Case {
    const char* label;
    Queue queue;
  };
  const Case cases[] = {
      {"spawn_serial", [](AsyncRuntime& runtime, std::atomic<bool>& written) {
         runtime.spawn_serial([&written] { written = true; });
       }},
      {"posted onto the lane", [](AsyncRuntime& runtime, std::atomic<bool>& written) {
         boost::asio::post(runtime.serial_lane(), [&written] { written = true; });
       }},
      {"a coroutine spawned on the lane", [](AsyncRuntime& runtime, std::atomic<bool>& written) {
         boost::asio::co_spawn(runtime.serial_lane(), [&written]() -> boost::asio::awaitable<void> {
           written = true;
           co_return;
         }, boost::asio::detached);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    constexpr AsyncRuntime::ShutdownLimits kLimits{.serial_drain = 100ms, .thread_join = 200ms};
    AsyncRuntime runtime;
    std::atomic<bool> started{false};
    std::atomic<bool> written{false};
    runtime.spawn_serial([&started, pool = runtime.blocking_executor()] {
      started = true;
      EXPECT_TRUE(testing::eventually_stopped(pool));
    });
    c.queue(runtime, written);
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    testing::LogCapture log;
    const TimedStop stop = shut_down_timed(runtime, kLimits);
    EXPECT_FALSE(stop.clean);
    EXPECT_FALSE(written);
    EXPECT_LE(stop.took, kLimits.total() + kStopSlack);
    EXPECT_TRUE(log.contains("[runtime] serial lane writes still queued after 500 ms at shutdown: 1; dropped"))
        << ::testing::PrintToString(log.lines());
  }
}

// A thread that returns only after its join's own limit, as a woken thread may on a loaded machine: the
// joins have what the drain left of the shutdown's limit, so the shutdown sees every thread return and
// tears down, instead of leaving the services (and the database open under them) to a process end.
TEST(AsyncRuntimeTest, AThreadReturningPastItsJoinLimitIsWaitedForWithWhatTheDrainLeft) {
  constexpr auto kJoin = 100ms;
  using Post = std::function<void(AsyncRuntime&, std::function<void()>)>;
  struct Case {
    const char* label;
    Post post;
  };
  const Case cases[] = {
      {"runtime", [](AsyncRuntime& runtime, std::function<void()> work) {
         boost::asio::post(runtime.runtime_executor(), std::move(work));
       }},
      {"network", [](AsyncRuntime& runtime, std::function<void()> work) {
         boost::asio::post(runtime.network_executor(), std::move(work));
       }},
      {"blocking pool", [](AsyncRuntime& runtime, std::function<void()> work) {
         runtime.spawn_blocking(std::move(work));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto runtime = std::make_unique<AsyncRuntime>(2);
    std::atomic<bool> started{false};
    c.post(*runtime, [&started, stopping = runtime->stopping(), late = 3 * kJoin] {
      started = true;
      wait_for_the_stop(stopping);
      std::this_thread::sleep_for(late);
    });
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    testing::LogCapture log;
    EXPECT_TRUE(runtime->shutdown({.serial_drain = 10s, .thread_join = kJoin}));
    EXPECT_TRUE(log.lines().empty()) << ::testing::PrintToString(log.lines());
  }
}

// A coroutine waiting within a limit for a blocking job that has not answered when the runtime stops:
// the job is still queued behind a busy pool when the pool stops (and is dropped), or it answers only
// after the waiter's context has stopped. Either way the shutdown frees the waiting frames; the race of
// the wait and the job's state must not keep them, as the waiters they hold keep them in turn.
TEST(AsyncRuntimeTest, AShutdownFreesACoroutineWaitingWithinALimitForAJob) {
  struct Case {
    const char* label;
    bool dropped_from_the_queue;
  };
  for (const Case& c : {Case{"dropped from the pool's queue", true}, Case{"answering after the stop", false}}) {
    SCOPED_TRACE(c.label);
    testing::ManualClock clock;
    testing::ManualTimers timers(clock);
    AsyncRuntime runtime(1);
    std::atomic<bool> ran{false};
    std::function<int()> job = [&ran] {
      ran = true;
      return 1;
    };
    if (c.dropped_from_the_queue) {
      runtime.spawn_blocking([pool = runtime.blocking_executor()] { EXPECT_TRUE(testing::eventually_stopped(pool)); });
    } else {
      job = [&ran, runtime_context = runtime.runtime_executor()] {
        EXPECT_TRUE(testing::eventually_stopped(runtime_context));
        ran = true;
        return 1;
      };
    }
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> held_by_the_wait = held;
    runtime.spawn([](AsyncRuntime& runtime, Timers& timers, std::function<int()> job,
                     std::shared_ptr<int>) -> boost::asio::awaitable<void> {
      JoinHandle<int> answer = runtime.spawn_blocking(std::move(job));
      (void)co_await join_within(std::move(answer), timers, 1000ms);
    }(runtime, timers, std::move(job), std::move(held)));
    ASSERT_TRUE(eventually([&] { return timers.pending_for(1000ms) == 1; }));

    testing::LogCapture log;  // the drain gives up on the lane behind the busy pool
    EXPECT_TRUE(runtime.shutdown({.serial_drain = 10ms, .thread_join = 5000ms}));
    EXPECT_TRUE(held_by_the_wait.expired()) << "the waiting frames outlived the shutdown";
    EXPECT_EQ(ran, !c.dropped_from_the_queue);
  }
}

// Keeps an executor inside one handler until released, so that what is posted to it meanwhile waits.
class HeldExecutor {
 public:
  explicit HeldExecutor(const boost::asio::any_io_executor& executor) {
    auto entered = std::make_shared<std::promise<void>>();
    auto inside = entered->get_future();
    boost::asio::post(executor, [entered, released = release_.get_future().share()] {
      entered->set_value();
      released.wait();
    });
    inside.wait();
  }
  ~HeldExecutor() { release(); }
  HeldExecutor(const HeldExecutor&) = delete;
  HeldExecutor& operator=(const HeldExecutor&) = delete;

  void release() {
    if (!released_) {
      released_ = true;
      release_.set_value();
    }
  }

 private:
  std::promise<void> release_;
  bool released_ = false;
};

// Once this returns, every handler posted to `executor` before the call has run.
void drain(const boost::asio::any_io_executor& executor) {
  auto ran = std::make_shared<std::promise<void>>();
  auto done = ran->get_future();
  boost::asio::post(executor, [ran] { ran->set_value(); });
  done.wait();
}

// The awaiting coroutine is cancelled just as the task on the other executor ends: its cancellation is
// handed on to the task's strand, which runs it only after the task's value has resumed the awaiting
// coroutine. What the handing on uses must still be there then (asio's own forwarding, a plain
// `co_await co_spawn(…, use_awaitable)`, reads freed memory here, which AddressSanitizer reports).
TEST(AwaitOnTest, ACancellationHandedOnAfterTheTasksValueArrivedTouchesNothingFreed) {
  AsyncRuntime runtime;
  testing::ManualClock clock;
  testing::ManualTimers timers(clock);
  const boost::asio::any_io_executor strand = boost::asio::make_strand(runtime.network_executor());
  std::atomic<bool> task_ended{false};
  auto waiter = runtime.spawn([](boost::asio::any_io_executor strand, Timers& timers,
                                 std::atomic<bool>& task_ended) -> boost::asio::awaitable<int> {
    auto task = [](Timers& timers, std::atomic<bool>& task_ended) -> boost::asio::awaitable<int> {
      co_await timers.sleep_for(10ms);
      task_ended = true;
      co_return 7;
    }(timers, task_ended);
    co_return co_await await_on(strand, std::move(task));
  }(strand, timers, task_ended));
  ASSERT_TRUE(eventually([&] { return timers.pending() == 1; }));

  // The cancellation, then the task's value, queue on the held runtime context.
  HeldExecutor runtime_context(runtime.runtime_executor());
  waiter.abort();
  timers.advance(10ms);
  ASSERT_TRUE(eventually([&] { return task_ended.load(); }));
  drain(strand);
  // The strand is held while the runtime context hands the cancellation on and then takes the value.
  HeldExecutor task_strand(strand);
  runtime_context.release();
  ASSERT_TRUE(waiter.wait_for(10s));
  task_strand.release();
  drain(strand);
  EXPECT_EQ(join_from_test(runtime, waiter), 7) << "the value had come before the cancellation was handed on";
}

TEST(AsyncRuntimeTest, ShutdownWithNothingRunningEndsEveryThread) {
  AsyncRuntime runtime;
  runtime.spawn_blocking([] {});
  testing::LogCapture log;
  EXPECT_TRUE(runtime.shutdown({.serial_drain = 1000ms, .thread_join = 1000ms}));
  EXPECT_TRUE(log.lines().empty()) << log.lines().front();
}

}  // namespace
}  // namespace talvoro::common
