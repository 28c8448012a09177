#!/usr/bin/env bash
# Runs every benchmark of a benchmark program once, with the least work each allows, in a fresh empty
# home and temp folder (the XDG folders the program reads point inside them), and fails when the
# program does not end with 0, a benchmark reports an error, or anything is left in either folder. The
# test suite runs it over talvoro_bench, so that a benchmark whose rig crashes or leaves files behind
# fails a test.
#   bench/run_every_benchmark_once.sh <benchmark program> [benchmark arguments...]
set -euo pipefail
program=$1
shift

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
home="$scratch/home"
temp="$scratch/tmp"
runtime="$scratch/runtime"
mkdir "$home" "$temp"
mkdir -m 700 "$runtime"

# One iteration each: --benchmark_min_time=0 for the benchmarks that take the flag (Google Benchmark 1.7
# takes seconds only, no "1x"), TALVORO_BENCH_ONE_ITERATION for those that fix their own count.
status=0
env HOME="$home" TMPDIR="$temp" XDG_RUNTIME_DIR="$runtime" \
  XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" \
  XDG_STATE_HOME="$home/.local/state" TALVORO_BENCH_ONE_ITERATION=1 \
  "$program" --benchmark_min_time=0 "$@" 2>&1 | tee "$scratch/output" || status=${PIPESTATUS[0]}

left=$(cd "$scratch" && find home tmp runtime -mindepth 1 | sort)
if [ -n "$left" ]; then
  echo "left behind by $(basename "$program"):" >&2
  printf '%s\n' "$left" | head -n 40 >&2
fi
if [ "$status" -ne 0 ]; then
  echo "$(basename "$program") ended with status $status" >&2
  exit 1
fi
# A benchmark whose rig gave up (SkipWithError) is reported so, and the program still ends with 0.
if grep -q "ERROR OCCURRED" "$scratch/output"; then
  echo "a benchmark reported an error" >&2
  exit 1
fi
[ -z "$left" ]
