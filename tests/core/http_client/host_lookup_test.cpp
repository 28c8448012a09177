// The HTTP client's host lookup with the system's resolver replaced by lookups the test holds: a lookup
// past its deadline is a time-out, and nothing waits for a held lookup, neither the shutdown of the
// asynchronous runtime nor the end of an io_context.

#include "core/http_client/detail/host_lookup.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "common/async_runtime/async_runtime.hpp"
#include "support/eventually.hpp"
#include "support/io_thread.hpp"

namespace talvoro::core::http::detail {
namespace {

using namespace std::chrono_literals;
using tcp = boost::asio::ip::tcp;
using talvoro::testing::eventually;
using talvoro::testing::IoThread;

const tcp::endpoint kLoopback{boost::asio::ip::make_address("127.0.0.1"), 8080};
// `resolve` reads the host it is given for as long as it waits, so a waiting lookup's host must last.
const std::string kHeldHost = "held.test";

// Lookups that wait, each on its own thread, until the test lets them go, then answer `answer`. Their
// state lives as long as the last of them, which may outlive the test's objects.
class HeldLookups {
 public:
  explicit HeldLookups(LookupOutcome answer = {{}, {kLoopback}}) : shared_(std::make_shared<Shared>()) {
    shared_->answer = std::move(answer);
  }
  // Lets go whatever the test still holds, and waits until no lookup thread is left.
  ~HeldLookups() {
    let_go();
    EXPECT_TRUE(eventually([] { return lookup_threads_running() == 0; })) << "a lookup thread was left running";
  }
  HeldLookups(const HeldLookups&) = delete;
  HeldLookups& operator=(const HeldLookups&) = delete;

  BlockingLookup lookup() const {
    return [shared = shared_](const std::string& host, const std::string& service) {
      std::unique_lock lock(shared->mutex);
      shared->asked.push_back(host + ":" + service);
      shared->changed.notify_all();
      shared->changed.wait(lock, [&] { return shared->let_go; });
      return shared->answer;
    };
  }
  // Until `count` lookups are being held.
  bool entered(std::size_t count) const {
    std::unique_lock lock(shared_->mutex);
    return shared_->changed.wait_for(lock, 10s, [&] { return shared_->asked.size() >= count; });
  }
  std::vector<std::string> asked() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->asked;
  }
  void let_go() {
    std::lock_guard lock(shared_->mutex);
    shared_->let_go = true;
    shared_->changed.notify_all();
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> asked;
    bool let_go = false;
    LookupOutcome answer;
  };
  std::shared_ptr<Shared> shared_;
};

Deadline after(std::chrono::milliseconds limit) { return std::chrono::steady_clock::now() + limit; }

TEST(HostLookupTest, ALookupPastItsDeadlineIsATimeOut) {
  IoThread io;
  HeldLookups held;  // let go before the context ends
  const auto got = io.run(resolve(io.executor(), kHeldHost, 443, after(50ms), held.lookup()));
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().is_timeout());
  EXPECT_EQ(got.error().message, "resolve timed out");
  EXPECT_EQ(held.asked(), std::vector<std::string>{kHeldHost + ":443"});
}

TEST(HostLookupTest, ALookupThatEndsInTimeGivesItsAddressesOrItsFailure) {
  {
    IoThread io;
    HeldLookups held;
    auto waiting = boost::asio::co_spawn(
        io.executor(), resolve(io.executor(), kHeldHost, 8080, after(30s), held.lookup()), boost::asio::use_future);
    ASSERT_TRUE(held.entered(1));
    held.let_go();
    const auto got = waiting.get();
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got, Endpoints{kLoopback});
  }
  IoThread io;
  HeldLookups failing(LookupOutcome{boost::asio::error::host_not_found, {}});
  failing.let_go();
  const auto got = io.run(resolve(io.executor(), "missing.test", 80, std::nullopt, failing.lookup()));
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().is_connect());
  EXPECT_EQ(got.error().message,
            "resolve: " + boost::system::error_code(boost::asio::error::host_not_found).message());
}

TEST(HostLookupTest, AnIpAddressIsNotLookedUp) {
  IoThread io;
  HeldLookups held;
  for (const std::string address : {"127.0.0.1", "::1"}) {
    const auto got = io.run(resolve(io.executor(), address, 8080, after(30s), held.lookup()));
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got, Endpoints{tcp::endpoint(boost::asio::ip::make_address(address), 8080)});
  }
  EXPECT_TRUE(held.asked().empty());
}

// The runtime's shutdown and its destruction, with a lookup on the network context that never ends
// while they run: both return, and the lookup's waiter ends as aborted. The lookup ends only after the
// runtime is gone, touching none of it.
TEST(HostLookupTest, AHeldLookupHoldsNeitherTheRuntimesShutdownNorItsEnd) {
  HeldLookups held;
  auto runtime = std::make_unique<common::AsyncRuntime>(1);
  const auto waiting = runtime->spawn_network(resolve(runtime->network_executor(), kHeldHost, 443, std::nullopt,
                                                      held.lookup()));
  ASSERT_TRUE(held.entered(1));
  auto stopped = std::async(std::launch::async, [&] {
    const bool clean = runtime->shutdown();
    runtime.reset();
    return clean;
  });
  const bool returned = stopped.wait_for(10s) == std::future_status::ready;
  held.let_go();  // so that a shutdown waiting for the lookup ends the test after all
  ASSERT_TRUE(returned) << "the shutdown waited for the lookup";
  EXPECT_TRUE(stopped.get());
  EXPECT_TRUE(waiting.is_finished());
}

// An io_context stopped and destroyed under a held lookup, as a client's owner may do.
TEST(HostLookupTest, AHeldLookupHoldsNoIoContextsEnd) {
  HeldLookups held;
  auto io = std::make_unique<IoThread>();
  auto waiting = boost::asio::co_spawn(
      io->executor(), resolve(io->executor(), kHeldHost, 443, std::nullopt, held.lookup()), boost::asio::use_future);
  ASSERT_TRUE(held.entered(1));
  auto ended = std::async(std::launch::async, [&] { io.reset(); });
  const bool returned = ended.wait_for(10s) == std::future_status::ready;
  held.let_go();
  ASSERT_TRUE(returned) << "the io_context's end waited for the lookup";
}

// Lookups given up on still hold their threads until they end: past the limit a lookup fails at once,
// and once they have ended lookups start again.
TEST(HostLookupTest, LookupsBeyondTheLimitFailAtOnceUntilTheHeldOnesEnd) {
  IoThread io;
  HeldLookups held;
  for (std::size_t i = 0; i < kLookupThreadsLimit; ++i) {
    const auto got = io.run(resolve(io.executor(), kHeldHost, 443, after(1ms), held.lookup()));
    ASSERT_FALSE(got.has_value());
    ASSERT_TRUE(got.error().is_timeout());
  }
  EXPECT_EQ(lookup_threads_running(), kLookupThreadsLimit);
  const auto refused = io.run(resolve(io.executor(), "another.test", 443, after(30s), held.lookup()));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is_connect());
  EXPECT_EQ(refused.error().message, "resolve: " + std::to_string(kLookupThreadsLimit) +
                                         " lookups still running, the most at once; none more starts until one ends");
  ASSERT_TRUE(held.entered(kLookupThreadsLimit));
  EXPECT_EQ(held.asked().size(), kLookupThreadsLimit) << "the refused lookup did not start";

  held.let_go();
  ASSERT_TRUE(eventually([] { return lookup_threads_running() == 0; }));
  const auto again = io.run(resolve(io.executor(), "another.test", 443, after(30s), held.lookup()));
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_EQ(*again, Endpoints{kLoopback});
}

}  // namespace
}  // namespace talvoro::core::http::detail
