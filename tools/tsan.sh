#!/usr/bin/env bash
# Builds the test programs whose code runs on several threads (pool, spatial
# index, discretisation, forests, rpart, loess, the methods, the GCF field
# engine) under ThreadSanitizer and runs their thread and concurrency tests.
# Only those tests: the rest of each program is single-threaded and already
# runs under AddressSanitizer. Not part of tools/test.sh by default (a third
# whole build): run it by hand or with VELMOR_CI_TSAN=1 bash tools/test.sh.
#
#   tools/tsan.sh            (the preset "tsan"; environment: VELMOR_TSAN_BUILD, default build/tsan;
#                             VELMOR_TSAN_JOBS, default nproc)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${VELMOR_TSAN_BUILD:-build/tsan}
jobs=${VELMOR_TSAN_JOBS:-$(nproc)}
# Test names (Suite.Test) that exercise threads.
pattern='Thread|Parallel|Concurren'

targets=()
for area in core spatial gd ranger randomforest rpart loess opgd gc dsi sie gcf gos lisp sd; do
  [ -d "tests/$area" ] && targets+=("test_$area")
done

cmake --preset tsan -B "$build" >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

labels=$(IFS='|'; echo "${targets[*]#test_}")
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
  ctest --test-dir "$build" -L "^($labels)\$" -R "$pattern" -j "$jobs" --output-on-failure --timeout 900
