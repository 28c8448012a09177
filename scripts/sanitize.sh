#!/usr/bin/env bash
# Builds a sanitizer tree of its own and runs the whole test suite under it. A report fails its test,
# whether the test's own process or a program the test started wrote it.
#   scripts/sanitize.sh address   AddressSanitizer with its leak check, and UndefinedBehaviorSanitizer
#                                 (build-asan/)
#   scripts/sanitize.sh thread    ThreadSanitizer (build-tsan/)
# Arguments after the kind go to ctest (e.g. -R BridgeServer). CMAKE_BUILD_PARALLEL_LEVEL and
# CTEST_PARALLEL_LEVEL bound the build's and the run's jobs; the run defaults to one job per core.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

case "${1:-}" in
  address) build_dir="$root/build-asan" ;;
  thread) build_dir="$root/build-tsan" ;;
  *)
    echo "usage: scripts/sanitize.sh <address|thread> [ctest arguments...]" >&2
    exit 2
    ;;
esac
sanitizer=$1
shift

# Line tables only, as the test script builds: reports keep their files and lines. The benchmarks stay
# out; they measure the plain build.
TALVORO_CONFIGURE_FLAGS="-DTALVORO_SANITIZE=$sanitizer -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DTALVORO_BUILD_BENCH=OFF" \
  bash "$root/scripts/build.sh" "$build_dir" Debug
ctest --test-dir "$build_dir" --output-on-failure -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}" "$@"
