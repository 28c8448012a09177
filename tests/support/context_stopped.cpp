#include "support/context_stopped.hpp"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/query.hpp>

#include "support/eventually.hpp"

namespace talvoro::testing {

bool eventually_stopped(const boost::asio::any_io_executor& executor) {
  // The context behind the executor, whatever wraps it (the runtime's pool counts its jobs).
  auto& context = static_cast<boost::asio::io_context&>(boost::asio::query(executor, boost::asio::execution::context));
  return eventually([&context] { return context.stopped(); });
}

}  // namespace talvoro::testing
