#pragma once

// For work that a test holds until the asynchronous runtime's shutdown has reached one of its steps:
// the shutdown stops the runtime and network contexts first, the blocking pool later.

#include <boost/asio/any_io_executor.hpp>

namespace talvoro::testing {

// Waits (a bounded real wait, as `eventually`) until the io_context behind `executor` has stopped; true
// when it did. The executor must run on an io_context, as each of the runtime's does (a strand of one,
// or one wrapped by a count).
bool eventually_stopped(const boost::asio::any_io_executor& executor);

}  // namespace talvoro::testing
