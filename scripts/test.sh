#!/usr/bin/env bash
# Builds everything (application, tests, benchmarks) and runs the whole test suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$root/build"

TALVORO_CONFIGURE_FLAGS=-DTALVORO_WERROR=ON bash "$root/scripts/build.sh" "$build_dir" Debug
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" "$@"
