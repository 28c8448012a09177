#!/usr/bin/env bash
# Builds everything (application, tests, benchmarks) and runs the whole test suite.
# Warnings are errors here. The debug information is line tables only (-g1): backtraces keep their
# files and lines, and the build stays well inside its time on a 2-core machine; configure a folder of
# your own with a plain Debug build for full debug information.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$root/build"

TALVORO_CONFIGURE_FLAGS="-DTALVORO_WERROR=ON -DCMAKE_CXX_FLAGS_DEBUG=-g1" bash "$root/scripts/build.sh" "$build_dir" Debug
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" "$@"
