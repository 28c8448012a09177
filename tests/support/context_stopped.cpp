#include "support/context_stopped.hpp"

#include <boost/asio/io_context.hpp>

#include "support/eventually.hpp"

namespace talvoro::testing {

bool eventually_stopped(const boost::asio::any_io_executor& executor) {
  const auto* context = executor.target<boost::asio::io_context::executor_type>();
  return context != nullptr && eventually([context] { return context->context().stopped(); });
}

}  // namespace talvoro::testing
