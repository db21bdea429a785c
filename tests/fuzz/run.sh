#!/usr/bin/env bash
# Builds the wire-reader fuzz target with clang and libFuzzer under
# AddressSanitizer + UndefinedBehaviorSanitizer, and runs it for a bounded
# number of inputs from a seed corpus of valid messages.
#
#   bash tests/fuzz/run.sh [RUNS]        (default 20000 inputs)
set -euo pipefail
cd "$(dirname "$0")/../.."

runs=${1:-20000}
out=build/fuzz
mkdir -p "$out"
rm -rf "$out/corpus"
mkdir -p "$out/corpus"

# Only the wire code and what it rests on: the readers need no method.
sources=(worker/wire.cpp core/result_record.cpp core/result.cpp core/inputs.cpp core/error.cpp)
flags=(-std=c++20 -O1 -g -I. -ffp-contract=off -fno-omit-frame-pointer
       -fsanitize=address,undefined -fno-sanitize-recover=undefined)

clang++ "${flags[@]}" -fsanitize=fuzzer tests/fuzz/fuzz_wire.cpp "${sources[@]}" -o "$out/fuzz_wire"
clang++ "${flags[@]}" tests/fuzz/make_seeds.cpp "${sources[@]}" -o "$out/make_seeds"
"$out/make_seeds" "$out/corpus"

ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$out/fuzz_wire" -runs="$runs" -max_len=4096 -seed=1 -print_final_stats=1 "$out/corpus"
