#include "core/http_client/detail/host_lookup.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "common/thread_name.hpp"
#include "core/http_client/detail/connection.hpp"

namespace talvoro::core::http::detail {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Trivially destroyed, so that a lookup thread still running as the process ends never meets it gone.
constinit std::atomic<std::size_t> lookup_threads{0};

// A place among the running lookup threads, held by the thread until it ends.
class LookupThreadPlace {
 public:
  LookupThreadPlace() {
    std::size_t running = lookup_threads.load();
    while (running < kLookupThreadsLimit && !lookup_threads.compare_exchange_weak(running, running + 1)) {
    }
    held_ = running < kLookupThreadsLimit;
  }
  LookupThreadPlace(LookupThreadPlace&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  LookupThreadPlace& operator=(LookupThreadPlace&&) = delete;
  ~LookupThreadPlace() {
    if (held_) {
      lookup_threads.fetch_sub(1);
    }
  }

  bool held() const { return held_; }

 private:
  bool held_ = false;
};

// What a lookup's thread shares with its waiter: the outcome, and a pipe whose one byte says it is
// there. The waiter watches the pipe on its io_context through a duplicate of the reading end that it
// owns: the thread never reaches an io_context, and a waiter that has left costs the thread nothing.
class SharedLookup {
 public:
  SharedLookup() = default;
  SharedLookup(const SharedLookup&) = delete;
  SharedLookup& operator=(const SharedLookup&) = delete;
  ~SharedLookup() {
    for (const int end : wake_) {
      if (end >= 0) {
        ::close(end);
      }
    }
  }

  error_code open() {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
      return error_code(errno, asio::error::get_system_category());
    }
    return {};
  }
  // A descriptor of the waiter's own that becomes readable once the outcome is there.
  int duplicate_wake_up() const { return ::fcntl(wake_[0], F_DUPFD_CLOEXEC, 0); }

  void finish(LookupOutcome outcome) {
    {
      std::lock_guard lock(mutex_);
      outcome_ = std::move(outcome);
    }
    const char byte = 1;
    (void)!::write(wake_[1], &byte, 1);
  }
  std::optional<LookupOutcome> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(outcome_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::optional<LookupOutcome> outcome_;
  int wake_[2] = {-1, -1};
};

// All that a lookup's thread holds; its place among the running threads goes last.
struct LookupJob {
  LookupThreadPlace place;
  std::shared_ptr<SharedLookup> shared;
  BlockingLookup lookup;
  std::string host;
  std::string service;

  void run() {
    common::set_current_thread_name("host-lookup");
    LookupOutcome outcome;
    try {
      outcome = lookup(host, service);
    } catch (const std::exception&) {
      outcome.error = asio::error::no_memory;  // a result that could not be stored
    }
    shared->finish(std::move(outcome));
  }
};

HttpError lookup_failure(std::string_view why) {
  return HttpError{HttpErrorKind::Connect, fmt::format("resolve: {}", why), std::nullopt};
}

// An IP address needs no lookup.
std::optional<tcp::endpoint> as_ip_endpoint(const std::string& host, std::uint16_t port) {
  error_code error;
  const auto address = asio::ip::make_address(host, error);
  if (error) {
    return std::nullopt;
  }
  return tcp::endpoint(address, port);
}

}  // namespace

LookupOutcome system_lookup(const std::string& host, const std::string& service) {
  // A synchronous resolve runs on the calling thread; a context of this lookup's own keeps it apart
  // from every context of the program.
  asio::io_context own;
  tcp::resolver resolver(own);
  LookupOutcome outcome;
  const auto results = resolver.resolve(host, service, outcome.error);
  for (const auto& entry : results) {
    outcome.endpoints.push_back(entry.endpoint());
  }
  return outcome;
}

std::size_t lookup_threads_running() { return lookup_threads.load(); }

asio::awaitable<std::expected<Endpoints, HttpError>> resolve(asio::any_io_executor executor, const std::string& host,
                                                             std::uint16_t port, Deadline deadline) {
  return resolve(std::move(executor), host, port, deadline, BlockingLookup(system_lookup));
}

asio::awaitable<std::expected<Endpoints, HttpError>> resolve(asio::any_io_executor executor, const std::string& host,
                                                             std::uint16_t port, Deadline deadline,
                                                             BlockingLookup lookup) {
  if (const auto endpoint = as_ip_endpoint(host, port)) {
    co_return Endpoints{*endpoint};
  }
  LookupThreadPlace place;
  if (!place.held()) {
    co_return std::unexpected(lookup_failure(fmt::format(
        "{} lookups still running, the most at once; none more starts until one ends", kLookupThreadsLimit)));
  }
  auto shared = std::make_shared<SharedLookup>();
  if (const error_code opened = shared->open()) {
    co_return std::unexpected(lookup_failure(opened.message()));
  }
  const int wake_up = shared->duplicate_wake_up();
  if (wake_up < 0) {
    co_return std::unexpected(lookup_failure(error_code(errno, asio::error::get_system_category()).message()));
  }
  asio::posix::stream_descriptor woken(executor, wake_up);
  try {
    std::thread([job = LookupJob{std::move(place), shared, std::move(lookup), host, std::to_string(port)}]() mutable {
      job.run();
    }).detach();
  } catch (const std::system_error& error) {
    co_return std::unexpected(lookup_failure(fmt::format("no thread for the lookup: {}", error.what())));
  }

  constexpr auto kReadable = asio::posix::descriptor_base::wait_read;
  error_code wait_error;
  if (deadline) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(executor, *deadline);
    auto first = co_await (woken.async_wait(kReadable, asio::as_tuple(asio::use_awaitable)) ||
                           timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (first.index() == 1) {
      co_return std::unexpected(step_timed_out("resolve"));
    }
    std::tie(wait_error) = std::get<0>(first);
  } else {
    std::tie(wait_error) = co_await woken.async_wait(kReadable, asio::as_tuple(asio::use_awaitable));
  }
  auto outcome = shared->take();
  if (!outcome) {
    co_return std::unexpected(lookup_failure(wait_error.message()));
  }
  if (outcome->error) {
    co_return std::unexpected(lookup_failure(outcome->error.message()));
  }
  co_return std::move(outcome->endpoints);
}

}  // namespace talvoro::core::http::detail
