#pragma once

// Internal to the HTTP client: the addresses of a host, looked up so that nothing waits for a lookup
// it has given up on, the program's stop included. The system's resolver (getaddrinfo) cannot be
// interrupted, and takes its resolver's 5 s and more when a DNS reply is lost. Asio's asynchronous
// resolver runs it on a thread that the io_context's shutdown joins, which would make every stop wait
// for it. Each lookup here runs on a detached thread of its own instead, which touches only what the
// lookup shares with its waiter: the waiter may leave at any time (its deadline, its task aborted, its
// io_context stopped or destroyed), and the thread ends with the lookup, its result dropped. How many
// such threads run at once is bounded, those whose waiter has left included; a lookup beyond that
// fails at once.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "core/http_client/http_types.hpp"

namespace talvoro::core::http::detail {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;
using Endpoints = std::vector<boost::asio::ip::tcp::endpoint>;

struct LookupOutcome {
  boost::system::error_code error;
  Endpoints endpoints;
};

// The blocking lookup that a lookup's thread runs: `system_lookup`, or a test's that holds it. It may
// outlive everything but what it holds itself.
using BlockingLookup = std::function<LookupOutcome(const std::string& host, const std::string& service)>;

// The system's resolver, as Asio's synchronous resolve calls it: the query, flags and error codes of
// Asio's resolver.
LookupOutcome system_lookup(const std::string& host, const std::string& service);

// How many lookup threads may run at once. A few lookups run at a time (the `/config` poll, a
// recording's stream, a rewrite); this leaves room for as many abandoned ones behind them.
inline constexpr std::size_t kLookupThreadsLimit = 16;

// How many lookup threads run now.
std::size_t lookup_threads_running();

// The addresses of `host` (an IP address as it is, without a lookup) with `port`, by `deadline`:
// "resolve timed out" once it has passed, "resolve: …" for a failed lookup. `host` must outlive the
// wait; the lookup's thread has a copy.
boost::asio::awaitable<std::expected<Endpoints, HttpError>> resolve(boost::asio::any_io_executor executor,
                                                                    const std::string& host, std::uint16_t port,
                                                                    Deadline deadline, BlockingLookup lookup);
// The same through `system_lookup`.
boost::asio::awaitable<std::expected<Endpoints, HttpError>> resolve(boost::asio::any_io_executor executor,
                                                                    const std::string& host, std::uint16_t port,
                                                                    Deadline deadline);

}  // namespace talvoro::core::http::detail
