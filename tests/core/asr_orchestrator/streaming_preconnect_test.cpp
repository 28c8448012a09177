// What a run learns from an early connect task that ended without a connection: whether the task was
// cancelled or failed.

#include "core/asr_orchestrator/streaming_preconnect.hpp"

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include "common/async_runtime/spawn.hpp"
#include "support/io_thread.hpp"

namespace talvoro::core {
namespace {

// The co_return is not reached, but it makes this function a coroutine. Without it the exception
// would leave the call itself instead of ending the spawned task.
boost::asio::awaitable<std::shared_ptr<StreamConnectResult>> ending_with(std::exception_ptr thrown) {
  std::rethrow_exception(thrown);
  co_return nullptr;
}

// The joined error, or "(connected)".
boost::asio::awaitable<std::string> join_error(const ServiceStreamingPreconnect& preconnect) {
  // Holds preconnect by reference, so the object must outlive the coroutine; the test waits for
  // the result while it is in scope.
  StreamConnectResult joined = co_await preconnect.join();
  co_return joined ? std::string("(connected)") : joined.error();
}

TEST(StreamingPreconnectTest, AJoinedTaskThatEndedWithoutAConnectionSaysWhetherItWasCancelled) {
  struct Case {
    const char* label;
    std::exception_ptr thrown;
    const char* error;
  };
  // The two cases differ just in the exception: operation_aborted counts as a cancellation,
  // another exception as a failure. The whole text is compared, so "socket gone" must not appear
  // in it.
  const Case cases[] = {
      {"cancelled", std::make_exception_ptr(boost::system::system_error(boost::asio::error::operation_aborted)),
       "preconnect task aborted: cancelled=true"},
      {"failed", std::make_exception_ptr(std::runtime_error("socket gone")),
       "preconnect task aborted: cancelled=false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Declared before task and preconnect, so it is destroyed after both of them.
    testing::IoThread io;
    auto task = common::spawn_task(io.executor(), ending_with(c.thrown));
    const ServiceStreamingPreconnect preconnect(StreamingCodec{}, std::move(task), std::chrono::steady_clock::now(),
                                                std::make_shared<std::atomic<bool>>(false));
    EXPECT_EQ(io.run(join_error(preconnect)), c.error);
  }
}

}  // namespace
}  // namespace talvoro::core
