#!/usr/bin/env bash
# Builds from scratch in a build directory of its own and logs the CPU seconds
# (user + sys) of each compile and each link, then prints the most expensive
# ones and the totals: where the build time of tools/test.sh goes.
#
#   bash tools/compile-times.sh [BUILD_DIR [CMAKE_ARGS...]]
#
# BUILD_DIR defaults to build/compile-times (emptied first); CMAKE_ARGS default
# to the optimised build of tools/test.sh (--preset release). The log, one "seconds kind file" a
# line, is BUILD_DIR/compile-times.log. No compiler cache is used.
# Environment: VELMOR_TEST_JOBS (build jobs, default nproc); VELMOR_TOP (lines
# shown, default 30).
set -euo pipefail

# Called by CMake around each compiler or linker run:
#   compile-times.sh --launch LOG KIND COMMAND...
if [ "${1:-}" = --launch ]; then
  log=$2 kind=$3
  shift 3
  out=?
  args=("$@")
  for ((i = 0; i + 1 < ${#args[@]}; ++i)); do
    [ "${args[i]}" = -o ] && out=${args[i + 1]}
  done
  rc=0
  "$@" || rc=$?
  times_file=$(mktemp)
  times >"$times_file"
  tail -n 1 "$times_file" | awk -v kind="$kind" -v out="$out" '{
    for (i = 1; i <= 2; ++i) { split($i, p, "m"); sub("s", "", p[2]); t += p[1] * 60 + p[2] }
    printf "%.2f %s %s\n", t, kind, out }' >>"$log"
  rm -f "$times_file"
  exit "$rc"
fi

cd "$(dirname "$0")/.."
build=${1:-build/compile-times}
shift || true
if (($# == 0)); then
  set -- --preset release
fi
self=$PWD/tools/compile-times.sh
rm -rf "$build"
mkdir -p "$build"
log=$PWD/$build/compile-times.log
: >"$log"

env -u CMAKE_CXX_COMPILER_LAUNCHER -u CMAKE_C_COMPILER_LAUNCHER cmake -S . -B "$build" "$@" \
  -DCMAKE_CXX_COMPILER_LAUNCHER="bash;$self;--launch;$log;compile" \
  -DCMAKE_C_COMPILER_LAUNCHER="bash;$self;--launch;$log;compile" \
  -DCMAKE_CXX_LINKER_LAUNCHER="bash;$self;--launch;$log;link" >/dev/null
start=$SECONDS
cmake --build "$build" -j "${VELMOR_TEST_JOBS:-$(nproc)}" >/dev/null

sort -rn "$log" | head -n "${VELMOR_TOP:-30}" | sed "s#$PWD/##"
awk -v wall=$((SECONDS - start)) '{ s[$2] += $1; n[$2]++ }
  END { for (k in s) printf "%s: %d runs, %.0f CPU s\n", k, n[k], s[k]; printf "wall: %d s\n", wall }' "$log"
