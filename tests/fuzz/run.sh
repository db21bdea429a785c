#!/usr/bin/env bash
# Builds the two fuzz targets with clang and libFuzzer under AddressSanitizer
# + UndefinedBehaviorSanitizer and runs each for a bounded number of inputs:
#   fuzz_wire     the two wire readers, seeded with valid messages;
#   fuzz_methods  a request through run_method for every public method, its
#                 parameters mutated over the small tables of tests/fuzz/methods,
#                 seeded with the example requests.
#
#   bash tests/fuzz/run.sh [RUNS] [METHOD_RUNS]   (defaults 20000 and 3000)
#
# tools/test.sh runs the same two targets, with the same bounds, under the
# seeded driver of standalone_driver.cpp in the sanitizer build (tests labelled
# "fuzz"); this script is for long coverage-guided runs.
#
# Environment: VELMOR_FUZZ_JOBS (library build jobs, default nproc);
# VELMOR_FUZZ_ONLY=methods skips the wire target; VELMOR_FUZZ_FAST=1 builds
# into build/fuzz-fast at -O2 with UndefinedBehaviorSanitizer only and edge
# coverage without comparison tracing in the library (which took 40-50 % of
# the time in the numeric loops), for long runs where inputs per second matter
# (without AddressSanitizer an overflow shows only if it crashes, and
# -malloc_limit_mb has no effect: the resident limit still holds).
set -euo pipefail
cd "$(dirname "$0")/../.."

runs=${1:-20000}
method_runs=${2:-3000}
out=build/fuzz
sanitizers=address,undefined
opt=-O1
coverage=-fsanitize=fuzzer-no-link
if [ "${VELMOR_FUZZ_FAST:-}" = 1 ]; then
  out=build/fuzz-fast
  sanitizers=undefined
  opt=-O2
  coverage=-fsanitize-coverage=inline-8bit-counters,pc-table
fi
mkdir -p "$out"

flags=(-std=c++20 "$opt" -g -I. -ffp-contract=off -fno-omit-frame-pointer
       -fsanitize=$sanitizers -fno-sanitize-recover=undefined)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

if [ "${VELMOR_FUZZ_ONLY:-}" != methods ]; then
  rm -rf "$out/corpus"
  mkdir -p "$out/corpus"
  # Only the wire code and what it rests on: the readers need no method.
  sources=(worker/wire.cpp core/result_record.cpp core/result.cpp core/inputs.cpp core/error.cpp)
  clang++ "${flags[@]}" -fsanitize=fuzzer tests/fuzz/fuzz_wire.cpp "${sources[@]}" -o "$out/fuzz_wire"
  clang++ "${flags[@]}" tests/fuzz/make_seeds.cpp "${sources[@]}" -o "$out/make_seeds"
  "$out/make_seeds" "$out/corpus"
  "$out/fuzz_wire" -runs="$runs" -max_len=4096 -seed=1 -print_final_stats=1 "$out/corpus"
fi

# The whole library, instrumented for coverage, in a build directory of its own.
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
lib_flags="$opt -g -fno-omit-frame-pointer $coverage -fsanitize=$sanitizers -fno-sanitize-recover=undefined"
cmake -S . -B "$out/lib" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Fuzz \
      -DCMAKE_CXX_FLAGS_FUZZ="$lib_flags" -DCMAKE_C_FLAGS_FUZZ="$lib_flags" -DBUILD_TESTING=OFF \
      -DVELMOR_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build "$out/lib" -j "${VELMOR_FUZZ_JOBS:-$(nproc)}" --target velmor velmor_devio >/dev/null
blas=$(ls /usr/lib/x86_64-linux-gnu/blas/libblas.so 2>/dev/null || echo -lblas)
# Whole archive and exported symbols, as the worker links, so libRmath binds to
# our R C-interface layer; the table-file loaders for the example inputs.
clang++ "${flags[@]}" -fsanitize=fuzzer -DVELMOR_SOURCE_DIR="\"$PWD\"" tests/fuzz/fuzz_methods.cpp \
        "$out/lib/libvelmor_devio.a" -Wl,--whole-archive "$out/lib/libvelmor.a" -Wl,--no-whole-archive -rdynamic \
        -lRmath "$blas" -lpthread -lm -o "$out/fuzz_methods"

# Seeds: every method's example requests, unchanged, in both run modes.
rm -rf "$out/method_corpus"
mkdir -p "$out/method_corpus"
VELMOR_FUZZ_SEEDS="$out/method_corpus" "$out/fuzz_methods"
# Bounded per input: 20 s, 2.5 GB resident, no single allocation above 1 GB;
# and the whole run to 4 minutes on a slow machine.
"$out/fuzz_methods" -runs="$method_runs" -max_total_time=240 -max_len=128 -seed=1 -timeout=20 \
  -rss_limit_mb=2560 -malloc_limit_mb=1024 -print_final_stats=1 "$out/method_corpus"
