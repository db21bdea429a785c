#!/usr/bin/env bash
# Installs what is needed, builds the optimised and the sanitizer builds and
# runs the whole test suite in both.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
jobs=$(nproc)

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
      -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" >/dev/null
cmake --build build/release -j "$jobs"
ctest --test-dir build/release -j "$jobs" --output-on-failure --timeout 600

# Unit tests again under AddressSanitizer + UndefinedBehaviorSanitizer.
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" \
      -DVELMOR_SANITIZE=ON >/dev/null
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan -j "$jobs" --output-on-failure --timeout 900

# The wire readers and the methods under libFuzzer (AddressSanitizer + UBSan),
# bounded runs.
bash tests/fuzz/run.sh 20000

# Thread tests of the pool, index, forests, loess and opgd under ThreadSanitizer.
bash tools/tsan.sh
