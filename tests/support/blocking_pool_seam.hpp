#pragma once

// Reaches into the asynchronous runtime's blocking pool at a moment no test can otherwise hold: a pool
// thread that has taken a job off the queue and not yet entered the count of running jobs.

#include <functional>
#include <utility>

#include "common/async_runtime/async_runtime.hpp"

namespace talvoro::testing {

class BlockingPoolSeam {
 public:
  // `hook` runs on the pool thread at that moment, for every job; set it before the runtime is given a
  // job, and leave it for the runtime's lifetime.
  static void before_entering_a_job(common::AsyncRuntime& runtime, std::function<void()> hook) {
    runtime.pool_jobs_.before_entering_ = std::move(hook);
  }
};

}  // namespace talvoro::testing
