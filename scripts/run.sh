#!/usr/bin/env bash
# Builds the application and its bridge client (talvoro-ctl) in release mode and starts the application
# on its embedded defaults.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$root/build-release"

bash "$root/scripts/build.sh" "$build_dir" Release talvoro talvoro-ctl
exec "$build_dir/src/talvoro" "$@"
