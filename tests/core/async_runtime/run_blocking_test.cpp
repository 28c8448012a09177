#include <future>
#include <string>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "common/async_runtime/spawn.hpp"
#include "core/async_runtime/run_blocking.hpp"
#include "support/io_thread.hpp"

namespace talvoro::testing {
namespace {

namespace asio = boost::asio;

// The task is aborted while its blocking job runs: the job finishes, its result reaches the task, and
// the abort ends the task at its next wait instead of ending the process.
TEST(RunBlockingTest, AnAbortDuringTheJobEndsTheTaskAfterTheJobReturns) {
  asio::thread_pool pool(1);
  IoThread runner;
  std::promise<void> job_started;
  std::promise<void> release_job;
  std::string seen;

  auto task = [&]() -> asio::awaitable<void> {
    auto job = [&] {
      job_started.set_value();
      release_job.get_future().wait();
      return std::string("written");
    };
    seen = co_await core::async_runtime::run_blocking(pool.get_executor(), std::move(job));
    asio::steady_timer never(co_await asio::this_coro::executor, std::chrono::hours(1));
    co_await never.async_wait(asio::use_awaitable);
  };
  auto handle = common::spawn_task(runner.executor(), task());

  job_started.get_future().wait();
  handle.abort();
  release_job.set_value();
  ASSERT_TRUE(handle.wait_for(std::chrono::seconds(5))) << "the abort did not end the task";
  const common::TaskFailure aborted{common::TaskFailureKind::Aborted, "task aborted"};
  EXPECT_EQ(runner.run(handle.join()), common::TaskOutcome<void>(std::unexpected(aborted)));
  EXPECT_EQ(seen, "written");
  pool.join();
}

}  // namespace
}  // namespace talvoro::testing
