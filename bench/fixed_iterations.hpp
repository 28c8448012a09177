#pragma once

// The iteration count of a benchmark that fixes its own, which --benchmark_min_time does not change:
// `count`, or one when TALVORO_BENCH_ONE_ITERATION is set, as the test suite's run of every benchmark
// sets it. Read while the benchmarks register, before any thread exists.

#include <cstdlib>

#include <benchmark/benchmark.h>

namespace talvoro::bench {

inline benchmark::IterationCount fixed_iterations(benchmark::IterationCount count) {
  return std::getenv("TALVORO_BENCH_ONE_ITERATION") != nullptr ? 1 : count;
}

}  // namespace talvoro::bench
