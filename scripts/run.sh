#!/usr/bin/env bash
# Builds the application in release mode and starts it on its embedded defaults.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$root/build-release"

bash "$root/scripts/build.sh" "$build_dir" Release talvoro
exec "$build_dir/src/talvoro" "$@"
