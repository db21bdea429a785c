#!/usr/bin/env bash
# Installs what is needed, then builds and tests twice: the optimised build
# with the whole test suite; the AddressSanitizer + UndefinedBehaviorSanitizer
# build with the whole suite again and bounded runs of the two fuzz targets
# (tests labelled "fuzz"). Each phase prints its wall and CPU time.
#
# The thread tests run in both builds; under ThreadSanitizer (a third whole
# build) they run with `bash tools/tsan.sh`, or here with VELMOR_CI_TSAN=1.
# Long coverage-guided fuzz runs with clang: `bash tests/fuzz/run.sh`.
#
# The builds are the presets "release" and "asan" of CMakePresets.json, in
# build/release and build/asan.
#
# Environment: VELMOR_TEST_JOBS (build and test jobs, default nproc);
# VELMOR_CI_TSAN=1 adds tools/tsan.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${VELMOR_TEST_JOBS:-$(nproc)}
times_file=$(mktemp)
trap 'rm -f "$times_file"' EXIT

# CPU seconds (user, sys) of every finished child of this shell, in cpu_user
# and cpu_sys. The builtin runs here and writes to a file: in a command
# substitution it would time a subshell.
cpu_so_far() {
  times >"$times_file"
  read -r cpu_user cpu_sys < <(tail -n 1 "$times_file" | awk '{
    for (i = 1; i <= 2; ++i) { split($i, p, "m"); sub("s", "", p[2]); t[i] = p[1] * 60 + p[2] }
    printf "%.0f %.0f\n", t[1], t[2] }')
}

total_start=$SECONDS
phase() {
  local name=$1 start=$SECONDS user0 sys0
  shift
  cpu_so_far
  user0=$cpu_user sys0=$cpu_sys
  echo "== $name"
  "$@"
  cpu_so_far
  echo "== $name: $((SECONDS - start)) s wall, $((cpu_user - user0)) s user + $((cpu_sys - sys0)) s sys"
}

phase "packages" bash tools/install-deps.sh

release() {
  cmake --preset release >/dev/null
  cmake --build build/release -j "$jobs"
}
phase "optimised build" release
phase "optimised tests" ctest --test-dir build/release -j "$jobs" --output-on-failure --timeout 600

sanitized() {
  cmake --preset asan >/dev/null
  cmake --build build/asan -j "$jobs"
}
phase "sanitizer build" sanitized
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
phase "sanitizer tests and fuzz runs" ctest --test-dir build/asan -j "$jobs" --output-on-failure --timeout 900
unset ASAN_OPTIONS UBSAN_OPTIONS

if [ "${VELMOR_CI_TSAN:-0}" = 1 ]; then
  phase "thread tests under ThreadSanitizer" env VELMOR_TSAN_JOBS="$jobs" bash tools/tsan.sh
fi
echo "== all passed in $((SECONDS - total_start)) s"
