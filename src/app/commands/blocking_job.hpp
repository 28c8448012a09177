#pragma once

// A command's blocking work (database, keychain, files) as one job on the blocking pool, awaited by the
// command's task. A job that ends abnormally (it threw) gives "{failure_prefix}: {what happened}", the
// prefix saying which job failed. A job that answers `std::expected<T, std::string>` keeps its own
// errors; any other result is wrapped.
//
// Pass the job as a named object: g++ 12 destroys a lambda temporary twice inside a co_await expression.

#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>

#include "common/async_runtime/join_handle.hpp"
#include "core/async_runtime/run_blocking.hpp"

namespace talvoro::app::commands {

namespace blocking_detail {
template <typename T>
struct AsExpected {
  using type = std::expected<T, std::string>;
};
template <typename T>
struct AsExpected<std::expected<T, std::string>> {
  using type = std::expected<T, std::string>;
};
}  // namespace blocking_detail

template <typename Job>
using BlockingJobResult = typename blocking_detail::AsExpected<std::invoke_result_t<Job&>>::type;

template <typename Job>
boost::asio::awaitable<BlockingJobResult<Job>> run_blocking_job(boost::asio::any_io_executor pool, Job job,
                                                                std::string_view failure_prefix) {
  using Result = BlockingJobResult<Job>;
  std::string failure;
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<Job&>>) {
      co_await core::async_runtime::run_blocking(std::move(pool), std::move(job));
      co_return Result{};
    } else {
      co_return Result(co_await core::async_runtime::run_blocking(std::move(pool), std::move(job)));
    }
  } catch (...) {
    failure = common::describe_task_failure(std::current_exception()).text;
  }
  co_return std::unexpected(fmt::format("{}: {}", failure_prefix, failure));
}

}  // namespace talvoro::app::commands
