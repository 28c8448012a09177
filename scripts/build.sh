#!/usr/bin/env bash
# Installs what is missing, configures and builds. Usage: scripts/build.sh <build-dir> <build-type> [targets...]
# TALVORO_CONFIGURE_FLAGS adds cache settings to the configure step (the test script turns -Werror on).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$1
build_type=$2
shift 2

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" ${TALVORO_CONFIGURE_FLAGS:-} >/dev/null
if [ $# -gt 0 ]; then
  cmake --build "$build_dir" --target "$@"
else
  cmake --build "$build_dir"
fi
