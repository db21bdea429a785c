#!/usr/bin/env bash
# A long run of fuzz_dirty (dirty table values, each input in run mode 0 at 1
# and 8 threads and in run mode 1, results compared byte for byte) over every
# method, or the methods named:
#
#   bash tests/fuzz/long_dirty.sh INPUTS [PROCESSES] [BUILD] [METHOD...]
#
# INPUTS inputs per method, shared by PROCESSES drivers per method (default
# 1), run one method after another. BUILD is the build folder holding
# tests/fuzz/fuzz_dirty (default build/release: the optimised build, many
# inputs per second; build/asan adds the sanitizers, and its bounds are four
# times longer). The first driver of a method starts with the seeds (the
# sweep of every dirty case over every base request); every driver mutates
# them with a seed of its own. The optimised build's target is built with
# `cmake --build build/release --target fuzz_dirty`. A
# driver that stops on a finding leaves a reproducer folder dirty-<method>-<n>
# (or crash-<n> for the driver's memory limits) under build/fuzz-dirty/ and is
# started again with a new seed. Prints the inputs run and the findings per
# method. Each driver runs on the cores its configurations ask for: 8 threads
# in the second one. VELMOR_FUZZ_LONG_TIME=S ends each driver after S seconds
# of a method instead (the inputs are still counted), so that slow and fast
# methods share a run of known length.
set -euo pipefail
cd "$(dirname "$0")/../.."

total=$1
procs=${2:-1}
build=${3:-build/release}
shift $(( $# < 3 ? $# : 3 ))
methods=("$@")
[ ${#methods[@]} -gt 0 ] || methods=(gcf opgd gc lisp dsi gos sie sda sdo)
target=$PWD/$build/tests/fuzz/fuzz_dirty
root=$PWD/build/fuzz-dirty
mkdir -p "$root"
seeds=$(mktemp -d "$root/seeds.XXXXXX")  # one set per invocation: several may run at once
trap 'rm -rf "$seeds"' EXIT
VELMOR_FUZZ_SEEDS="$seeds" "$target"

# Inputs a driver ran: its closing count, or the count it kept every 50 runs.
ran() {
  local log=$1 counts=$2 method=$3 n
  n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [ -z "$n" ] && [ -f "$counts" ]; then n=$(awk -v m="$method" '$1 == m {print $2}' "$counts"); fi
  echo "${n:-0}"
}

one() {
  local method=$1 p=$2 dir=$3 left round=0 start=$SECONDS
  left=$(( total / procs + (p <= total % procs ? 1 : 0) ))
  while [ "$left" -gt 0 ]; do
    local limit=()
    if [ -n "${VELMOR_FUZZ_LONG_TIME:-}" ]; then
      local rest=$((VELMOR_FUZZ_LONG_TIME - (SECONDS - start)))
      [ "$rest" -gt 0 ] || return 0
      limit=(-max_total_time="$rest")
    fi
    round=$((round + 1))
    local tag=$p-$round
    echo "$tag" >>"$dir/tags"
    # The seeds run once, in the first round of the first driver; the others
    # only mutate them.
    local only=0
    [ "$round" = 1 ] && [ "$p" = 1 ] || only=1
    mkdir -p "$dir/found-$tag"
    ( cd "$dir" && VELMOR_FUZZ_METHOD=$method VELMOR_FUZZ_COUNTS="counts-$tag" VELMOR_FUZZ_REPRO="found-$tag" \
        "$target" -runs="$left" -seed=$((p * 1000 + round)) -max_len=64 -timeout=600 -rss_limit_mb=2560 \
        -malloc_limit_mb=2048 -print_final_stats=1 -mutate_only=$only -artifact_prefix="found-$tag/" \
        "${limit[@]}" "$seeds/$method" "$seeds/$method-bounds" >"run-$tag.log" 2>&1 ) || true
    # Out of time: the driver stopped by itself.
    grep -q "stopped by -max_total_time" "$dir/run-$tag.log" && return 0
    local n
    n=$(ran "$dir/run-$tag.log" "$dir/counts-$tag" "$method")
    [ "$n" -gt 0 ] || n=1  # never loop forever on a driver that cannot start
    left=$((left - n))
  done
}

for method in "${methods[@]}"; do
  dir=$root/$method
  rm -rf "$dir"
  mkdir -p "$dir"
  start=$(date +%s)
  for p in $(seq 1 "$procs"); do one "$method" "$p" "$dir" & done
  wait
  inputs=0
  while read -r tag; do inputs=$((inputs + $(ran "$dir/run-$tag.log" "$dir/counts-$tag" "$method"))); done <"$dir/tags"
  findings=$(find "$dir" -mindepth 2 -maxdepth 2 \( -name 'dirty-*' -o -name 'crash-*' \) | wc -l)
  echo "$method: $inputs inputs in $(( $(date +%s) - start )) s, $procs processes, $findings findings"
done
