#pragma once

// An io_context run by one background thread for tests of coroutine code: `run` spawns a coroutine on
// it and waits for its result (rethrowing what it threw). Destroy clients bound to it before it.

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace talvoro::testing {

// The bound `IoThread::run_within` gives work that only a deadline of its own ends, and what a test
// says when the bound passed.
inline constexpr std::chrono::seconds kDeadlineBound{5};
inline constexpr std::string_view kDeadlineLost = "no end within the test's 5 s bound: the deadline was not kept";

// A request's deadline for a test of a request that is never answered: it covers the connection, the
// TLS handshake and the sending too, which take hundreds of milliseconds under a sanitizer on a loaded
// machine, so that the request surely reaches the fake and its wait for the answer is what times out.
inline constexpr std::chrono::milliseconds kUnansweredRequestDeadline{2000};

// The bound for work that a known deadline of its own ends: the test's bound after that deadline, so
// that a deadline long enough for a sanitizer on a loaded machine is never cut short by the test.
constexpr std::chrono::milliseconds bound_after(std::chrono::milliseconds deadline) { return deadline + kDeadlineBound; }
inline constexpr std::string_view kDeadlineLostAfterIt =
    "no end within the test's 5 s bound after the deadline: the deadline was not kept";

class IoThread {
 public:
  IoThread() : work_(io_.get_executor()), thread_([this] { io_.run(); }) {}
  ~IoThread() {
    work_.reset();
    io_.stop();
    thread_.join();
  }
  IoThread(const IoThread&) = delete;
  IoThread& operator=(const IoThread&) = delete;

  boost::asio::any_io_executor executor() { return io_.get_executor(); }

  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(io_, std::move(task), boost::asio::use_future).get();
  }

  // What `run_within` gives for a task: its result, or a placeholder for a task without one.
  template <typename T>
  using Finished = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  // For work that ends only by a deadline of its own (a request the server never answers): as `run`, but
  // a bound of the test's own, so that a lost deadline fails the test by name instead of hanging it.
  // Past `limit` of real time `end_it` is called (stopping the server, which ends the stalled answer),
  // the work is let finish, and nothing is returned.
  template <typename T>
  std::optional<Finished<T>> run_within(boost::asio::awaitable<T> task, const std::function<void()>& end_it,
                                        std::chrono::milliseconds limit = kDeadlineBound) {
    std::future<T> pending = boost::asio::co_spawn(io_, std::move(task), boost::asio::use_future);
    if (pending.wait_for(limit) == std::future_status::ready) {
      if constexpr (std::is_void_v<T>) {
        pending.get();
        return std::monostate{};
      } else {
        return pending.get();
      }
    }
    end_it();
    pending.wait();
    return std::nullopt;
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

}  // namespace talvoro::testing
